// A page's marked content: spans of actual text, and on a tagged page the engine's
// marked-content sequences with their identifiers, and artifacts around whatever else is
// drawn (the stamped lines, backgrounds, clips of ours), so that every painting operator
// is either part of the structure or declared to be none.
#include "pdf_internals.h"

#include "resource_limits.h"

#include <algorithm>

namespace vantrel {

namespace {

// A PDF name's bytes: regular characters as they are, the others as #xx.
void AppendName(std::string& content, const std::string& name) {
    static const char* const kHex = "0123456789ABCDEF";
    content += '/';
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte > 0x20 && byte < 0x7F && std::string_view("#()<>[]{}/%").find(c) == std::string_view::npos) {
            content += c;
        } else {
            content += '#';
            content += kHex[byte >> 4];
            content += kHex[byte & 15];
        }
    }
}

void AppendHexString(std::string& content, const std::string& bytes) {
    static const char* const kHex = "0123456789ABCDEF";
    content += '<';
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        content += kHex[byte >> 4];
        content += kHex[byte & 15];
    }
    content += '>';
}

// BMC or BDC with the properties the sequence has.
std::string MarkedContentOperator(const MarkedContent& marked) {
    std::string properties;
    if (marked.mcid) properties += " /MCID " + std::to_string(*marked.mcid);
    auto name = [&properties](const char* key, const std::string& value) {
        if (value.empty()) return;
        properties += ' ';
        properties += key;
        properties += ' ';
        AppendName(properties, value);
    };
    auto text = [&properties](const char* key, const std::string& value) {
        if (value.empty()) return;
        properties += ' ';
        properties += key;
        properties += ' ';
        AppendHexString(properties, value);
    };
    name("/Type", marked.type);
    name("/Subtype", marked.subtype);
    text("/Lang", marked.lang);
    text("/Alt", marked.alt);
    text("/E", marked.expansion);
    std::string content;
    AppendName(content, marked.tag);
    content += properties.empty() ? " BMC\n" : " <<" + properties + " >> BDC\n";
    return content;
}

}  // namespace

void PdfPage::Impl::MarkPainting() {
    if (!document.options.tagged || !spans.empty()) return;
    painter.AppendContent("/Artifact BMC\n");
    spans.push_back(Span::Artifact);
}

bool PdfPage::Impl::EndSpan(Span kind) {
    const auto innermost = std::find(spans.rbegin(), spans.rend(), kind);
    if (innermost == spans.rend()) return false;
    // Sequences begun inside it and left open end with it: every EMC ends the innermost.
    const std::size_t keep = spans.size() - std::size_t(innermost - spans.rbegin()) - 1;
    while (spans.size() > keep) {
        painter.AppendContent("EMC\n");
        spans.pop_back();
    }
    return true;
}

void PdfPage::Impl::EndSpans() {
    while (!spans.empty()) {
        painter.AppendContent("EMC\n");
        spans.pop_back();
    }
    unwrittenMarks = 0;
}

void PdfPage::BeginActualText(const std::u16string& text) {
    impl_->document.Guard([&] {
        impl_->painter.BeginActualText(text);
        impl_->spans.push_back(Impl::Span::ActualText);
    });
}

void PdfPage::EndActualText() {
    impl_->document.Guard([&] { impl_->EndSpan(Impl::Span::ActualText); });
}

void PdfPage::BeginMarkedContent(const MarkedContent& marked) {
    impl_->document.Guard([&] {
        Impl& p = *impl_;
        if (!p.document.options.tagged) return;
        // The engine's sequence takes over from an artifact of ours.
        if (!p.spans.empty() && p.spans.back() == Impl::Span::Artifact) p.EndSpan(Impl::Span::Artifact);
        if (p.unwrittenMarks > 0 || p.spans.size() >= std::size_t(kMaxSavedStates) || marked.tag.empty()) {
            ++p.unwrittenMarks;
            return;
        }
        p.painter.AppendContent(MarkedContentOperator(marked));
        p.spans.push_back(Impl::Span::Marked);
        if (marked.mcid) {
            MarkedIdentifiers& written = p.document.markedIdentifiers;
            if (written.size() <= std::size_t(p.index)) written.resize(std::size_t(p.index) + 1);
            written[std::size_t(p.index)].insert(*marked.mcid);
        }
    });
}

void PdfPage::EndMarkedContent() {
    impl_->document.Guard([&] {
        Impl& p = *impl_;
        if (!p.document.options.tagged) return;
        if (p.unwrittenMarks > 0) {
            --p.unwrittenMarks;
            return;
        }
        p.EndSpan(Impl::Span::Marked);
    });
}

}  // namespace vantrel
