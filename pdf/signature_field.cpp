// Nothing here uses qpdf's old PointerHolder; this keeps its headers from warning about it.
#define POINTERHOLDER_TRANSITION 0
#include "signature_field.h"

#include "openssl_handles.h"
#include "output_sink.h"
#include "pending_output.h"
#include "scratch_output.h"

#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFTokenizer.hh>

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace vantrel {

namespace {

using Handle = QPDFObjectHandle;

// Ten digits: room for any offset of a file we write.
constexpr long long kPlaceholder = 9999999999LL;

// Bytes at [at, at + text.size()) of the file read as text instead.
struct Patch {
    // Offset in the whole file, not in a block. The text replaces as many bytes as it has, so
    // nothing after it moves.
    std::uint64_t at;
    std::string text;
};

// A field name no field of the form has yet.
std::string FreeFieldName(Handle fields) {
    // Tries Signature1, Signature2 and so on against the names directly in the list; a form that
    // has Signature1 gives Signature2, and one without fields gives Signature1.
    for (int n = 1;; ++n) {
        const std::string name = "Signature" + std::to_string(n);
        bool taken = false;
        for (int i = 0; fields.isArray() && i < fields.getArrayNItems(); ++i) {
            Handle field = fields.getArrayItem(i);
            taken = taken || (field.isDictionary() && field.getKey("/T").isString() && field.getKey("/T").getUTF8Value() == name);
        }
        if (!taken) return name;
    }
}

Handle Rectangle(const double (&r)[4]) {
    // At most two decimals, with trailing zeros dropped: 12.50 is written as 12.5.
    Handle array = Handle::newArray();
    for (double v : r) array.appendItem(Handle::newReal(v, 2, true));
    return array;
}

// The places of the byte range's array and the contents' string in the dictionary's text.
struct Places {
    // Offsets into the text searched, each end one past the last byte. The range includes its
    // brackets and the contents their angle brackets.
    std::size_t rangeBegin = 0, rangeEnd = 0, contentsBegin = 0, contentsEnd = 0;
};

// Reads the object "N G obj << ... >>" at the start of text as PDF's tokenizer reads it.
bool FindPlaces(const std::string& text, Places& places) {
    // Tokens rather than a text search, so that "/Contents" inside a string or a nested dictionary
    // is not taken for the key. Depth 0 is outside the object's dictionary, 1 is directly in it;
    // expectValue tells whether the next token there is a value or a key.
    auto source = std::make_shared<BufferInputSource>("signature", text);
    QPDFTokenizer tokenizer;
    tokenizer.allowEOF();
    int depth = 0;
    bool expectValue = false;
    std::string key;
    bool range = false, contents = false;
    for (int count = 0; count < 100000; ++count) {
        // With bad tokens allowed, damaged text comes back as a token and ends the search with
        // false instead of an exception.
        const QPDFTokenizer::Token token = tokenizer.readToken(source, "signature", true);
        const QPDFTokenizer::token_type_e type = token.getType();
        if (type == QPDFTokenizer::tt_eof || type == QPDFTokenizer::tt_bad) return false;
        const std::size_t begin = std::size_t(source->getLastOffset());
        const std::size_t end = std::size_t(source->tell());
        if (depth == 1 && expectValue) {
            if (key == "/ByteRange" && type == QPDFTokenizer::tt_array_open) {
                places.rangeBegin = begin;
                range = true;
            } else if (key == "/Contents" && type == QPDFTokenizer::tt_string) {
                places.contentsBegin = begin;
                places.contentsEnd = end;
                contents = true;
            }
        }
        if (type == QPDFTokenizer::tt_dict_open || type == QPDFTokenizer::tt_array_open) {
            // A nested array or dictionary is itself the value of the key, so once it closes a
            // name at depth 1 is a key again.
            if (depth == 1) expectValue = false;
            ++depth;
        } else if (type == QPDFTokenizer::tt_dict_close || type == QPDFTokenizer::tt_array_close) {
            --depth;
            // Back at depth 1 with the key unchanged, this bracket closes the byte range's array.
            if (depth == 1 && key == "/ByteRange" && range && places.rangeEnd == 0) places.rangeEnd = end;
            // The dictionary has closed: both places must have been found by now, since what
            // follows belongs to other objects.
            if (depth == 0) return range && contents && places.rangeEnd > places.rangeBegin;
            if (depth < 0) return false;
        } else if (depth == 1) {
            // A name is a key only where no value is due: in "/Type /Sig" the second name is the
            // value. The later numbers of a reference such as "5 0 R" are not names and change
            // nothing.
            if (!expectValue && type == QPDFTokenizer::tt_name) {
                key = token.getValue();
                expectValue = true;
            } else {
                expectValue = false;
            }
        }
    }
    return false;
}

// Passes [begin, end) of file, with patches applied, to take a block at a time.
template <class Take>
void ReadPatched(ScratchOutput& file, std::uint64_t begin, std::uint64_t end, const std::vector<Patch>& patches,
                 const std::string& shownName, Take&& take) {
    std::string block(std::size_t(1) << 20, '\0');
    for (std::uint64_t at = begin; at < end;) {
        const std::size_t want = std::size_t(std::min<std::uint64_t>(block.size(), end - at));
        const std::size_t got = file.Read(at, block.data(), want);
        // Reading nothing inside the range counts as a failure too; otherwise the loop would never
        // move on.
        if (file.failed() || got == 0) throw OutputError("cannot write " + shownName + ": " + PlainError(file.error()));
        for (const Patch& patch : patches) {
            // Copies the part of the patch that lies in this block, so a patch may cross blocks.
            // With blocks of 1048576 bytes from 0, a 10-byte patch at 1048570 puts 6 bytes in the
            // first block and 4 in the second.
            const std::uint64_t from = std::max(at, patch.at), to = std::min(at + got, patch.at + patch.text.size());
            if (from < to) std::memcpy(block.data() + (from - at), patch.text.data() + (from - patch.at), to - from);
        }
        take(block.data(), got);
        at += got;
    }
}

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

}  // namespace

Handle AddSignatureField(QPDF& pdf, const SignaturePlan& plan) {
    std::vector<Handle> pages = pdf.getAllPages();
    if (plan.page < 0 || std::size_t(plan.page) >= pages.size()) throw OutputError("no page for the signature");
    Handle page = pages[std::size_t(plan.page)];
    Handle signature = pdf.makeIndirectObject(Handle::newDictionary());
    signature.replaceKey("/Type", Handle::newName("/Sig"));
    signature.replaceKey("/Filter", Handle::newName("/Adobe.PPKLite"));
    signature.replaceKey("/SubFilter", Handle::newName("/ETSI.CAdES.detached"));
    Handle range = Handle::newArray();
    // The first part of the file starts at 0, which is final. The other three numbers are known
    // only once the file is written, so they take the widest form to keep room.
    for (long long v : {0LL, kPlaceholder, kPlaceholder, kPlaceholder}) range.appendItem(Handle::newInteger(v));
    signature.replaceKey("/ByteRange", range);
    // Written as hex and never encrypted, whatever the file's security (qpdf knows signatures).
    signature.replaceKey("/Contents", Handle::newString(std::string(plan.signer->reserve(), '\0')));
    // The CMS carries no signing time, so this entry is where the time is stated.
    signature.replaceKey("/M", Handle::newString(plan.when));
    signature.replaceKey("/Name", Handle::newUnicodeString(plan.signer->name()));
    if (!plan.reason.empty()) signature.replaceKey("/Reason", Handle::newUnicodeString(plan.reason));
    if (!plan.location.empty()) signature.replaceKey("/Location", Handle::newUnicodeString(plan.location));
    if (!plan.contact.empty()) signature.replaceKey("/ContactInfo", Handle::newUnicodeString(plan.contact));

    Handle root = pdf.getRoot();
    // A form the document already has is kept, with its fields, and the signature joins it.
    if (!root.getKey("/AcroForm").isDictionary()) root.replaceKey("/AcroForm", pdf.makeIndirectObject(Handle::newDictionary()));
    Handle form = root.getKey("/AcroForm");
    if (!form.getKey("/Fields").isArray()) form.replaceKey("/Fields", Handle::newArray());
    Handle fields = form.getKey("/Fields");
    // Signatures exist, and the file is to be changed only by appending to it.
    form.replaceKey("/SigFlags", Handle::newInteger(3));

    // One dictionary serves as both form field and page annotation, which is why it is added to
    // the form's fields and to the page's annotations.
    Handle widget = pdf.makeIndirectObject(Handle::newDictionary());
    widget.replaceKey("/Type", Handle::newName("/Annot"));
    widget.replaceKey("/Subtype", Handle::newName("/Widget"));
    widget.replaceKey("/FT", Handle::newName("/Sig"));
    // The name is chosen before the widget joins the fields, so it is compared only with those
    // already there.
    widget.replaceKey("/T", Handle::newUnicodeString(FreeFieldName(fields)));
    widget.replaceKey("/V", signature);
    widget.replaceKey("/F", Handle::newInteger(4 | 128));  // printed, locked
    widget.replaceKey("/P", page);
    widget.replaceKey("/Rect", Rectangle(plan.rect));
    // Without an appearance object the field is still valid; it just shows nothing on the page.
    if (plan.appearance > 0) {
        Handle look = Handle::newDictionary();
        look.replaceKey("/N", pdf.getObjectByID(plan.appearance, 0));
        widget.replaceKey("/AP", look);
    }
    fields.appendItem(widget);
    if (!page.getKey("/Annots").isArray()) page.replaceKey("/Annots", Handle::newArray());
    page.getKey("/Annots").appendItem(widget);
    return signature;
}

// Works in two passes over the finished file: the first hashes everything but the contents string,
// the second copies it to the sink with the byte range and signature in place. The offset is where
// the signature object begins. The scratch file itself is not changed, and the sink gets nothing
// until signing has succeeded.
void SignWrittenFile(ScratchOutput& written, qpdf_offset_t offset, const Signer& signer, OutputSink& sink,
                     const std::string& shownName) {
    const std::uint64_t total = written.size();
    const std::uint64_t at = std::uint64_t(std::max<qpdf_offset_t>(offset, 0));
    if (offset <= 0 || at >= total) throw OutputError("cannot sign " + shownName + ": its signature cannot be found");
    // Enough for the contents in hex, two digits a byte, and 64 KB for the rest of the dictionary;
    // a file that ends sooner gives less.
    std::string text(std::size_t(std::min<std::uint64_t>(total - at, signer.reserve() * 2 + 65536)), '\0');
    text.resize(written.Read(at, text.data(), text.size()));
    if (written.failed()) throw OutputError("cannot write " + shownName + ": " + PlainError(written.error()));
    Places places;
    // Two hex digits for each reserved byte and the two angle brackets: a reserve of 10000 makes
    // 20002.
    const std::size_t room = signer.reserve() * 2 + 2;
    if (!FindPlaces(text, places) || places.contentsEnd - places.contentsBegin != room || text[places.contentsBegin] != '<' ||
        text.find_first_not_of('0', places.contentsBegin + 1) != places.contentsEnd - 1)
        throw OutputError("cannot sign " + shownName + ": its signature's place cannot be read back");
    const std::uint64_t contentsBegin = at + places.contentsBegin, contentsEnd = at + places.contentsEnd;
    // The two signed parts as offset and length; the gap between them is the contents string with
    // its brackets. Contents from 1000 to 21002 in a file of 21500 bytes give "[0 1000 21002
    // 498]".
    std::string range = "[0 " + std::to_string(contentsBegin) + ' ' + std::to_string(contentsEnd) + ' ' +
                        std::to_string(total - contentsEnd);
    const std::size_t width = places.rangeEnd - places.rangeBegin;
    if (range.size() + 1 > width) throw OutputError("cannot sign " + shownName + ": it is too large");
    // Spaces before the closing bracket fill the old width exactly, so no offset in the file
    // moves. In a width of 36, the 17 characters of "[0 1000 21002 498" get 18 spaces and the
    // bracket.
    range.append(width - 1 - range.size(), ' ');
    range += ']';
    std::vector<Patch> patches{{at + places.rangeBegin, range}};

    OpenSslPtr<EVP_MD_CTX, EVP_MD_CTX_free> hash(EVP_MD_CTX_new());
    if (!hash || EVP_DigestInit_ex(hash.get(), EVP_sha256(), nullptr) != 1)
        throw OutputError("cannot sign " + shownName + ": out of memory");
    auto update = [&](const char* data, std::size_t size) { EVP_DigestUpdate(hash.get(), data, size); };
    ReadPatched(written, 0, contentsBegin, patches, shownName, update);
    ReadPatched(written, contentsEnd, total, patches, shownName, update);
    Sha256Digest digest;
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(hash.get(), digest.data(), &length) != 1 || length != digest.size())
        throw OutputError("cannot sign " + shownName + ": the digest failed");
    const std::string cms = signer.Sign(digest);
    // Checked before padding: with a longer signature the count of zeros below would wrap round to
    // a huge number.
    if (cms.size() > signer.reserve())
        throw OutputError("cannot sign " + shownName + ": the signature is larger than the room set aside for it");
    std::string contents = Hex(cms);
    // DER states its own length, so a reader can tell the signature from the zeros that fill the
    // rest.
    contents.append(room - 2 - contents.size(), '0');
    // Starts after the opening bracket. Added only now because the digest leaves this range out
    // and the signature depends on that digest.
    patches.push_back(Patch{contentsBegin + 1, contents});
    ReadPatched(written, 0, total, patches, shownName,
                [&](const char* data, std::size_t size) { sink.Write(data, size); });
}

}  // namespace vantrel
