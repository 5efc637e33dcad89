/*
 * Edits a document already open in qpdf so that it declares a PDF/A part, changing its objects in
 * memory and writing no file. The information dictionary is the source of the metadata: blank
 * strings are removed from it first, then what remains is read back as UTF-8, escaped and set into
 * an XMP packet, so that the two agree. MakeArchival does this through WriteMetadata, then adds
 * the output intent, the outline counts and the annotation flags and appearances. WriteMetadata
 * also works alone, with part 0, for a document that makes no PDF/A claim.
 */
#include "archival.h"

#include "srgb_profile.h"

// Nothing here uses qpdf's old PointerHolder; this keeps its headers from warning about it.
#define POINTERHOLDER_TRANSITION 0

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAnnotationObjectHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>

namespace vantrel {

namespace {

// Works byte by byte. The cast to unsigned char matters: bytes of a multi-byte UTF-8 character are
// 0x80 and up, and where char is signed they would compare as negative and be dropped with the
// control characters. An apostrophe passes as it is, so the result suits element text or a
// double-quoted attribute. "R&D" becomes "R&amp;D".
std::string XmlEscaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default:
                // Control characters have no place in XML 1.0.
                if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r') out += c;
        }
    }
    return out;
}

// The information dictionary's entries as text (UTF-8).
std::map<std::string, std::string> InfoEntries(QPDF& pdf) {
    std::map<std::string, std::string> entries;
    QPDFObjectHandle info = pdf.getTrailer().getKey("/Info");
    // A trailer without the dictionary yields an empty map, and Xmp then writes only the parts
    // that need no entry.
    if (!info.isDictionary()) return entries;
    for (const char* key : {"/Title", "/Author", "/Subject", "/Keywords", "/Creator", "/Producer", "/CreationDate",
                            "/ModDate"}) {
        QPDFObjectHandle value = info.getKey(key);
        // An entry of another type, such as a name, is skipped as if absent.
        if (value.isString()) entries[key] = value.getUTF8Value();
    }
    return entries;
}

// PDF/A knows the schemas of its own part; any other (PDF/UA's) is declared.
const char* const kUniversalAccessSchema =
    "<rdf:Description rdf:about=\"\" xmlns:pdfaExtension=\"http://www.aiim.org/pdfa/ns/extension/\"\n"
    " xmlns:pdfaSchema=\"http://www.aiim.org/pdfa/ns/schema#\" xmlns:pdfaProperty=\"http://www.aiim.org/pdfa/ns/property#\">\n"
    "<pdfaExtension:schemas><rdf:Bag><rdf:li rdf:parseType=\"Resource\">\n"
    "<pdfaSchema:schema>PDF/UA Universal Accessibility Schema</pdfaSchema:schema>\n"
    "<pdfaSchema:namespaceURI>http://www.aiim.org/pdfua/ns/id/</pdfaSchema:namespaceURI>\n"
    "<pdfaSchema:prefix>pdfuaid</pdfaSchema:prefix>\n"
    "<pdfaSchema:property><rdf:Seq><rdf:li rdf:parseType=\"Resource\">\n"
    "<pdfaProperty:name>part</pdfaProperty:name>\n<pdfaProperty:valueType>Integer</pdfaProperty:valueType>\n"
    "<pdfaProperty:category>internal</pdfaProperty:category>\n"
    "<pdfaProperty:description>Indicates which part of ISO 14289 the file follows</pdfaProperty:description>\n"
    "</rdf:li></rdf:Seq></pdfaSchema:property>\n"
    "</rdf:li></rdf:Bag></pdfaExtension:schemas>\n"
    "</rdf:Description>\n";

std::string Xmp(const std::map<std::string, std::string>& info, int part, bool universalAccess) {
    // Asked before text() for every key, because at() throws on a key the map lacks. An empty
    // value counts as absent, so no empty element is written.
    auto has = [&info](const char* key) { return info.count(key) > 0 && !info.at(key).empty(); };
    auto text = [&info](const char* key) { return XmlEscaped(info.at(key)); };
    std::string x =
        "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
        "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n";
    if (part != 0)
        x += "<rdf:Description rdf:about=\"\" xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\">\n"
             "<pdfaid:part>" + std::to_string(part) + "</pdfaid:part>\n<pdfaid:conformance>B</pdfaid:conformance>\n"
             "</rdf:Description>\n";
    if (universalAccess) {
        // The extension schema is a PDF/A demand, so a file that claims only PDF/UA goes without
        // it.
        if (part != 0) x += kUniversalAccessSchema;
        x += "<rdf:Description rdf:about=\"\" xmlns:pdfuaid=\"http://www.aiim.org/pdfua/ns/id/\">\n"
             "<pdfuaid:part>1</pdfuaid:part>\n</rdf:Description>\n";
    }
    x += "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
        "<dc:format>application/pdf</dc:format>\n";
    if (has("/Title"))
        x += "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">" + text("/Title") + "</rdf:li></rdf:Alt></dc:title>\n";
    if (has("/Author")) x += "<dc:creator><rdf:Seq><rdf:li>" + text("/Author") + "</rdf:li></rdf:Seq></dc:creator>\n";
    if (has("/Subject"))
        x += "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">" + text("/Subject") +
             "</rdf:li></rdf:Alt></dc:description>\n";
    x += "</rdf:Description>\n"
         "<rdf:Description rdf:about=\"\" xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\">\n";
    if (has("/Producer")) x += "<pdf:Producer>" + text("/Producer") + "</pdf:Producer>\n";
    if (has("/Keywords")) x += "<pdf:Keywords>" + text("/Keywords") + "</pdf:Keywords>\n";
    x += "</rdf:Description>\n"
         "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">\n";
    if (has("/Creator")) x += "<xmp:CreatorTool>" + text("/Creator") + "</xmp:CreatorTool>\n";
    // A value that is present may still be no date, and XmpDate then returns an empty string. That
    // is why the results are tested again below before an element is written.
    const std::string created = has("/CreationDate") ? XmpDate(info.at("/CreationDate")) : "";
    const std::string modified = has("/ModDate") ? XmpDate(info.at("/ModDate")) : "";
    if (!created.empty()) x += "<xmp:CreateDate>" + created + "</xmp:CreateDate>\n";
    if (!modified.empty()) x += "<xmp:ModifyDate>" + modified + "</xmp:ModifyDate>\n";
    x += "</rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n";
    // Room to edit the packet in place, as XMP writers leave.
    x += std::string(2000, ' ') + "\n<?xpacket end=\"w\"?>";
    return x;
}

// An appearance the size of the annotation's rectangle: a note's icon (a pale yellow
// square with a dark edge) for a note, nothing for the rest.
QPDFObjectHandle Appearance(QPDF& pdf, QPDFObjectHandle rect, bool note) {
    // A missing or malformed rectangle leaves both at zero: the form then has an empty box and
    // draws nothing.
    double width = 0, height = 0;
    if (rect.isRectangle()) {
        const QPDFObjectHandle::Rectangle r = rect.getArrayAsRectangle();
        width = std::abs(r.urx - r.llx);
        height = std::abs(r.ury - r.lly);
    }
    // Stays an empty string, and so an empty content stream, unless an icon is drawn.
    char icon[160] = "";
    // The line is 0.5 wide and centred on its path, so the path is inset by 0.25 to keep the whole
    // edge inside the box. For a width of 20 the path runs from 0.25 to 19.75 and the ink from 0
    // to 20. Requiring more than 1 each way keeps the reduced sides positive.
    if (note && width > 1 && height > 1)
        std::snprintf(icon, sizeof icon, "1 0.93 0.45 rg 0.35 G 0.5 w 0.25 0.25 %.2f %.2f re B\n", width - 0.5, height - 0.5);
    QPDFObjectHandle form = QPDFObjectHandle::newStream(&pdf, icon);
    QPDFObjectHandle dict = form.getDict();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
    // The box starts at the origin, not at the rectangle's place on the page: a viewer maps it
    // onto the annotation's /Rect.
    dict.replaceKey("/BBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, width, height)));
    QPDFObjectHandle appearance = QPDFObjectHandle::newDictionary();
    appearance.replaceKey("/N", form);
    return appearance;
}

// PDF/A-1 wants the count of every outline item with items below it, and of the outline.
// Our items are written without one, which readers take as closed: each says so (minus the
// items right below it), and the outline counts the items shown, its own. visits bounds
// the walk.
void CountOutline(QPDFObjectHandle node, bool root, int& visits) {
    // Counts direct children only; the recursion sets the counts of deeper items and adds nothing
    // here.
    int children = 0;
    for (QPDFObjectHandle item = node.getKey("/First"); item.isDictionary() && visits < 100000;
         item = item.getKey("/Next"), ++visits) {
        ++children;
        CountOutline(item, false, visits);
    }
    // The root's count is overwritten even when present, while an item that has an integer count
    // keeps it. Three top items, the first with two below it, give 3 on the root and -2 on that
    // first item; items with nothing below get no count.
    if (root) node.replaceKey("/Count", QPDFObjectHandle::newInteger(children));
    else if (children > 0 && !node.getKey("/Count").isInteger())
        node.replaceKey("/Count", QPDFObjectHandle::newInteger(-children));
}

}  // namespace

// Counts the leading digits, at most 14, and fills what is missing with the earliest value: six
// digits give the year and month, then day 01 and 00:00:00. What follows the digits is read as the
// zone.
std::string XmpDate(const std::string& pdfDate) {
    std::string d = pdfDate.rfind("D:", 0) == 0 ? pdfDate.substr(2) : pdfDate;
    std::size_t digits = 0;
    while (digits < d.size() && digits < 14 && std::isdigit(static_cast<unsigned char>(d[digits]))) ++digits;
    // Without a four-digit year there is no date to write.
    if (digits < 4) return "";
    std::string out = d.substr(0, 4);
    auto field = [&](std::size_t at, const char* separator, const char* otherwise) {
        out += separator;
        // A field needs both its digits: with nine digits in all, the hour at offset 8 would need
        // ten, so it becomes 00.
        out += digits >= at + 2 ? d.substr(at, 2) : otherwise;
    };
    field(4, "-", "01");
    field(6, "-", "01");
    field(8, "T", "00");
    field(10, ":", "00");
    field(12, ":", "00");
    const std::string zone = d.substr(digits);
    // A date that names no zone is written as UTC.
    if (zone.empty() || zone[0] == 'Z') return out + "Z";
    // The length is tested before the two hour digits are read.
    if ((zone[0] == '+' || zone[0] == '-') && zone.size() >= 3 && std::isdigit(static_cast<unsigned char>(zone[1])) &&
        std::isdigit(static_cast<unsigned char>(zone[2]))) {
        std::string minutes = "00";
        const std::size_t quote = zone.find('\'');
        // Minutes are the two characters after the apostrophe: -03'30' gives -03:30, and -03 alone
        // gives -03:00. The length test ensures that both exist, so the digit checks below can
        // index them.
        if (quote != std::string::npos && zone.size() >= quote + 3) minutes = zone.substr(quote + 1, 2);
        if (!std::isdigit(static_cast<unsigned char>(minutes[0])) || !std::isdigit(static_cast<unsigned char>(minutes[1])))
            minutes = "00";
        return out + zone[0] + zone.substr(1, 2) + ":" + minutes;
    }
    return out + "Z";
}

// Blank entries must go before InfoEntries reads the dictionary. Any metadata stream the catalogue
// already names is replaced, not merged.
void WriteMetadata(QPDF& pdf, int part, bool universalAccess) {
    // An entry that says nothing (an empty title) is left out: the metadata has nothing to
    // match it with.
    QPDFObjectHandle info = pdf.getTrailer().getKey("/Info");
    // getKeys returns a set of its own, so removing keys during the loop does not disturb the
    // iteration.
    if (info.isDictionary())
        for (const std::string& key : info.getKeys())
            if (info.getKey(key).isString() && info.getKey(key).getUTF8Value().empty()) info.removeKey(key);
    // The metadata, never compressed (a reader that knows no filters still finds it).
    QPDFObjectHandle metadata = QPDFObjectHandle::newStream(&pdf, Xmp(InfoEntries(pdf), part, universalAccess));
    metadata.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/Metadata"));
    metadata.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/XML"));
    pdf.getRoot().replaceKey("/Metadata", metadata);
}

void MakeArchival(QPDF& pdf, int part, bool universalAccess) {
    QPDFObjectHandle root = pdf.getRoot();
    WriteMetadata(pdf, part, universalAccess);
    // Colours are device RGB and grey: sRGB says what they mean.
    const std::string profile(reinterpret_cast<const char*>(SrgbProfileData()), SrgbProfileSize());
    QPDFObjectHandle icc = QPDFObjectHandle::newStream(&pdf, profile);
    // The number of colour components, which must match the profile: three for RGB.
    icc.getDict().replaceKey("/N", QPDFObjectHandle::newInteger(3));
    QPDFObjectHandle intent = QPDFObjectHandle::newDictionary();
    intent.replaceKey("/Type", QPDFObjectHandle::newName("/OutputIntent"));
    // This subtype serves every part of PDF/A, not only the first.
    intent.replaceKey("/S", QPDFObjectHandle::newName("/GTS_PDFA1"));
    intent.replaceKey("/OutputConditionIdentifier", QPDFObjectHandle::newString("sRGB IEC61966-2.1"));
    intent.replaceKey("/Info", QPDFObjectHandle::newString("sRGB IEC61966-2.1"));
    intent.replaceKey("/DestOutputProfile", icc);
    // Replaces any output intents the document came with.
    root.replaceKey("/OutputIntents", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{intent}));
    if (root.getKey("/Outlines").isDictionary()) {
        // One counter is shared by all levels of the outline, so the limit applies to the whole
        // walk and not to each branch.
        int visits = 0;
        CountOutline(root.getKey("/Outlines"), true, visits);
    }
    // Annotations printed and shown (not hidden, not invisible, not without view); all but
    // links and popups with an appearance.
    constexpr int kInvisible = 1, kHidden = 2, kPrint = 4, kNoView = 32;
    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
        for (QPDFAnnotationObjectHelper& annotation : page.getAnnotations()) {
            // A handle refers to the document's own object, so the changes below reach the page
            // without being stored back.
            QPDFObjectHandle a = annotation.getObjectHandle();
            const int flags = a.getKey("/F").isInteger() ? a.getKey("/F").getIntValueAsInt() : 0;
            // A hidden annotation with flags 2 becomes (2 | 4) & ~35 = 4, printed and visible.
            // Bits not named here are kept.
            a.replaceKey("/F", QPDFObjectHandle::newInteger((flags | kPrint) & ~(kInvisible | kHidden | kNoView)));
            const std::string subtype = a.getKey("/Subtype").isName() ? a.getKey("/Subtype").getName() : "";
            // A note's icon keeps its size and stands upright, as PDF/A-1 would have it.
            constexpr int kNoZoom = 8, kNoRotate = 16;
            // Reads back the flags just written, which are certain to be an integer: a note at 4
            // ends at 4 | 8 | 16 = 28.
            if (subtype == "/Text")
                a.replaceKey("/F", QPDFObjectHandle::newInteger(a.getKey("/F").getIntValueAsInt() | kNoZoom | kNoRotate));
            // An existing appearance dictionary is left alone. Otherwise a note gets the icon and
            // other kinds an empty form, which satisfies the need for an appearance without
            // drawing anything new.
            if (subtype != "/Link" && subtype != "/Popup" && !a.getKey("/AP").isDictionary())
                a.replaceKey("/AP", Appearance(pdf, a.getKey("/Rect"), subtype == "/Text"));
        }
    }
}

}  // namespace vantrel
