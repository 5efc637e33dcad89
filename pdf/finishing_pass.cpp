#include "finishing_pass.h"

#include "archival.h"
#include "engine_layouts.h"

#include "output_sink.h"

#include <functional>
#include "pdf_security.h"
#include "scratch_output.h"

// Nothing here uses qpdf's old PointerHolder; this keeps its headers from warning about it.
#define POINTERHOLDER_TRANSITION 0
#include "signature_field.h"

#include <qpdf/Buffer.hh>
#include <qpdf/InputSource.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace vantrel {

namespace {

// The scratch read back where it lies, for qpdf; a block at a time is deciphered.
class ScratchSource : public InputSource {
public:
    ScratchSource(ScratchOutput& scratch, std::string name) : scratch_(scratch), name_(std::move(name)) {}

    qpdf_offset_t findAndSkipNextEOL() override {
        const qpdf_offset_t end = qpdf_offset_t(scratch_.size());
        char c = 0;
        while (offset_ < end && Byte(offset_, c) && c != '\r' && c != '\n') ++offset_;
        if (offset_ >= end) return offset_ = end;
        const qpdf_offset_t found = offset_++;
        while (offset_ < end && Byte(offset_, c) && (c == '\r' || c == '\n')) ++offset_;
        return found;
    }
    const std::string& getName() const override { return name_; }
    qpdf_offset_t tell() override { return offset_; }
    void seek(qpdf_offset_t offset, int whence) override {
        const qpdf_offset_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? offset_ : qpdf_offset_t(scratch_.size());
        if (base + offset < 0) throw std::runtime_error(name_ + ": seek before the start");
        offset_ = base + offset;
    }
    void rewind() override { offset_ = 0; }
    std::size_t read(char* out, std::size_t length) override {
        last_offset = offset_;
        std::size_t done = 0;
        while (done < length) {
            if (!Load(offset_)) break;
            const std::size_t at = std::size_t(offset_ - blockAt_);
            const std::size_t part = std::min(length - done, block_.size() - at);
            if (part == 0) break;
            std::memcpy(out + done, block_.data() + at, part);
            done += part;
            offset_ += qpdf_offset_t(part);
        }
        return done;
    }
    void unreadCh(char) override {
        if (offset_ > 0) --offset_;
    }

private:
    static constexpr std::size_t kBlock = std::size_t(1) << 16;

    // The block holding offset, deciphered; false past the end or when it cannot be read.
    bool Load(qpdf_offset_t offset) {
        if (offset >= blockAt_ && offset < blockAt_ + qpdf_offset_t(block_.size())) return true;
        if (offset < 0 || std::uint64_t(offset) >= scratch_.size()) return false;
        block_.resize(kBlock);
        const std::size_t got = scratch_.Read(std::uint64_t(offset), block_.data(), kBlock);
        if (scratch_.failed()) throw std::runtime_error(name_ + ": the document being made cannot be read back");
        block_.resize(got);
        blockAt_ = offset;
        return got > 0;
    }
    bool Byte(qpdf_offset_t offset, char& c) {
        if (!Load(offset)) return false;
        c = block_[std::size_t(offset - blockAt_)];
        return true;
    }

    ScratchOutput& scratch_;
    std::string name_;
    qpdf_offset_t offset_ = 0;
    std::string block_;
    qpdf_offset_t blockAt_ = 0;
};

// qpdf's output passed on to the sink.
class SinkPipeline : public Pipeline {
public:
    explicit SinkPipeline(OutputSink& sink) : Pipeline("sink", nullptr), sink_(sink) {}
    void write(const unsigned char* data, std::size_t length) override {
        sink_.Write(data, length);
        written_ += length;
    }
    void finish() override {}
    std::uint64_t written() const { return written_; }

private:
    OutputSink& sink_;
    std::uint64_t written_ = 0;
};

void Open(QPDF& pdf, ScratchOutput& made, const std::string& shownName) {
    pdf.setSuppressWarnings(true);
    if (made.held())
        pdf.processMemoryFile(shownName.c_str(), made.bytes().data(), made.bytes().size());
    else
        pdf.processInputSource(std::make_shared<ScratchSource>(made, shownName));
}

void Configure(QPDFWriter& writer, const SecuritySettings& security) {
    // Streams stay as they are: compressed ones are not compressed again.
    writer.setCompressStreams(true);
    writer.setRecompressFlate(false);
    if (security.encrypt) {
        writer.setObjectStreamMode(qpdf_o_disable);
        SetEncryption(writer, security);
    } else {
        writer.setObjectStreamMode(qpdf_o_generate);
        writer.setDeterministicID(true);
    }
}

// The scratch as it is, to sink.
void CopyScratch(ScratchOutput& made, OutputSink& sink, const std::string& shownName) {
    std::string block(std::size_t(1) << 20, '\0');
    for (std::uint64_t offset = 0; offset < made.size();) {
        const std::size_t got = made.Read(offset, block.data(), block.size());
        if (made.failed() || got == 0) throw OutputError("cannot write " + shownName + ": " + PlainError(made.error()));
        sink.Write(block.data(), got);
        offset += got;
    }
}

// The unencrypted file: rewritten where qpdf takes it without a word and makes it smaller.
void FinishPlain(ScratchOutput& made, OutputSink& sink, const std::string& shownName) {
    if (!made.held()) return CopyScratch(made, sink, shownName);
    std::shared_ptr<Buffer> rewritten;
    try {
        QPDF pdf;
        Open(pdf, made, shownName);
        QPDFWriter writer(pdf);
        Configure(writer, SecuritySettings{});
        writer.setOutputMemory();
        writer.write();
        if (!pdf.anyWarnings()) rewritten = writer.getBufferSharedPointer();
    } catch (const std::exception&) {
        // qpdf objects to something in the file: it goes out as PoDoFo wrote it.
    }
    if (rewritten && rewritten->getSize() > 0 && rewritten->getSize() < made.size())
        sink.Write(rewritten->getBuffer(), rewritten->getSize());
    else
        CopyScratch(made, sink, shownName);
}

// qpdf's output kept in a scratch (to be signed).
class ScratchPipeline : public Pipeline {
public:
    explicit ScratchPipeline(ScratchOutput& scratch) : Pipeline("scratch", nullptr), scratch_(scratch) {}
    void write(const unsigned char* data, std::size_t length) override {
        scratch_.sputn(reinterpret_cast<const char*>(data), std::streamsize(length));
    }
    void finish() override { scratch_.pubsync(); }

private:
    ScratchOutput& scratch_;
};

// A written file of up to this size is held in memory while it is signed.
constexpr std::size_t kHeldSigned = std::size_t(64) << 20;

// The scratch read by qpdf, prepared and configured by the callers, written to sink (signed
// on its way where signature is given); what goes wrong is said as failure says.
void WriteThroughQpdf(ScratchOutput& made, OutputSink& sink, const std::string& shownName, const SignaturePlan* signature,
                      const std::function<void(QPDF&, QPDFWriter&)>& prepare,
                      const std::function<std::string(const std::string&)>& failure) {
    try {
        QPDF pdf;
        Open(pdf, made, shownName);
        QPDFWriter writer(pdf);
        // The signature's field first: what is prepared after (the structure of a tagged
        // file, PDF/A's annotation flags) takes its widget in.
        const QPDFObjGen field = signature != nullptr ? AddSignatureField(pdf, *signature).getObjGen() : QPDFObjGen();
        prepare(pdf, writer);
        if (signature == nullptr) {
            SinkPipeline pipeline(sink);
            writer.setOutputPipeline(&pipeline);
            writer.write();
            return;
        }
        ScratchOutput written(kHeldSigned);
        ScratchPipeline pipeline(written);
        writer.setOutputPipeline(&pipeline);
        writer.write();
        if (written.failed()) throw OutputError("cannot write " + shownName + ": " + PlainError(written.error()));
        const std::map<QPDFObjGen, QPDFXRefEntry> table = writer.getWrittenXRefTable();
        const auto entry = table.find(writer.getRenumberedObjGen(field));
        const qpdf_offset_t offset = entry != table.end() && entry->second.getType() == 1 ? entry->second.getOffset() : 0;
        SignWrittenFile(written, offset, *signature->signer, sink, shownName);
    } catch (const Error&) {
        throw;
    } catch (const std::exception& error) {
        throw OutputError(failure(error.what()));
    }
}

// What the plan asks of the document before it is written: its structure carried, then
// the metadata and what PDF/A asks.
void Prepare(QPDF& pdf, QPDFWriter& writer, const FinishingPlan& plan) {
    if (plan.layouts != nullptr) plan.layouts->ApplyTo(pdf, EngineLayouts::Claims{plan.universalAccess, plan.written});
    const bool universal = plan.tagged && plan.universalAccess;
    if (plan.archivePart != 0) {
        MakeArchival(pdf, plan.archivePart, universal);
    } else if (universal) {
        WriteMetadata(pdf, 0, true);
    }
    if (plan.archivePart == 0) return Configure(writer, plan.security);
    Configure(writer, SecuritySettings{});
    // PDF/A wants every "endstream" on a line of its own.
    writer.setNewlineBeforeEndstream(true);
    // PDF/A-1 is PDF 1.4: no object streams, a cross-reference table.
    if (plan.archivePart == 1) writer.setObjectStreamMode(qpdf_o_disable);
    writer.forcePDFVersion(plan.archivePart == 1 ? "1.4" : "1.7");
}

}  // namespace

void FinishPdf(ScratchOutput& made, const FinishingPlan& plan, OutputSink& sink, const std::string& shownName) {
    if (made.failed()) throw OutputError("cannot write " + shownName + ": " + PlainError(made.error()));
    const bool rewritten = plan.archivePart != 0 || plan.layouts != nullptr || plan.security.encrypt || plan.signature != nullptr;
    if (!rewritten) return FinishPlain(made, sink, shownName);
    WriteThroughQpdf(
        made, sink, shownName, plan.signature, [&plan](QPDF& pdf, QPDFWriter& writer) { Prepare(pdf, writer, plan); },
        [&shownName, &plan](const std::string& why) {
            const char* what = plan.archivePart != 0   ? " as PDF/A: "
                               : plan.layouts != nullptr ? ": its structure or form could not be carried ("
                               : plan.security.encrypt     ? ": it could not be encrypted ("
                                                           : ": it could not be signed (";
            return "cannot write " + shownName + what + why + (plan.archivePart != 0 ? "" : ")");
        });
}

}  // namespace vantrel
