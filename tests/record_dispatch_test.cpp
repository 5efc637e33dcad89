/*
 * Plays small built metafiles through enumerators whose hooks and handlers append to one trace,
 * then compares that trace with the expected call order. Handler tables are chained from the
 * derived class to its base, so a play shows which entry wins for a type and which types fall
 * through to DefaultHandler. A completed play gives begin, then a handler and "after" for each
 * record, then end. The trace also shows a header and a closing record that the tests do not add
 * themselves.
 */
#include "emf_builder.h"
#include "emf_enumerator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// An enumerator that writes down every hook and handler call.
class TracingEnumerator : public EmfEnumerator {
public:
    // Grows across plays of the same object, so a test that plays twice has to clear it in
    // between.
    std::vector<std::string> trace;
    int failOnType = -1;
    int failCode = 7;

    int OnRectangle() { return Note("rectangle:base"); }
    int OnEllipse() { return Note("ellipse"); }

protected:
    int DefaultHandler(int type) override {
        // The type arrives signed, which is why 0x80000001 is written down as default:-2147483647.
        trace.push_back("default:" + std::to_string(type));
        return EmfEnumerator::DefaultHandler(type);
    }
    int Begin(HDC dc, const RECT* rect) override {
        trace.push_back("begin");
        return EmfEnumerator::Begin(dc, rect);
    }
    void End() override { trace.push_back("end"); }
    // Leaves no mark, so a record appears in the trace as its handler followed by "after".
    int BeforeRecord() override { return 0; }
    int AfterRecord() override {
        trace.push_back("after");
        return 0;
    }
    int OnHeader() override { return Note("header"); }
    const HandlerMap* GetHandlerMap() const override { return &kMap; }

    // Reads currentRecord(), so call it only while a record is being handled. Returning 0 lets the
    // play go on; failCode, returned for the chosen type, stops it.
    int Note(const std::string& what) {
        trace.push_back(what);
        return static_cast<int>(currentRecord()->iType) == failOnType ? failCode : 0;
    }

    static const HandlerEntry kEntries[];
    static const HandlerMap kMap;
};

const HandlerEntry TracingEnumerator::kEntries[] = {
    {EMR_RECTANGLE, AsRecordHandler(&TracingEnumerator::OnRectangle)},
    {EMR_ELLIPSE, AsRecordHandler(&TracingEnumerator::OnEllipse)},
    {EMR_ELLIPSE, AsRecordHandler(&TracingEnumerator::OnRectangle)},  // a second entry: the first wins
    {-1, nullptr},
};
const HandlerMap TracingEnumerator::kMap = {&EmfEnumerator::kHandlerMap, kEntries};

// A class further down the chain registering a type its base already handles.
class DerivedEnumerator : public TracingEnumerator {
public:
    int OnRectangleDerived() { return Note("rectangle:derived"); }

protected:
    const HandlerMap* GetHandlerMap() const override { return &kDerivedMap; }

private:
    static const HandlerEntry kDerivedEntries[];
    static const HandlerMap kDerivedMap;
};

const HandlerEntry DerivedEnumerator::kDerivedEntries[] = {
    {EMR_RECTANGLE, AsRecordHandler(&DerivedEnumerator::OnRectangleDerived)},
    {-1, nullptr},
};
// Links to the tracing class's map, which links on to EmfEnumerator's. Ellipses have no entry in
// kDerivedEntries and are still found one step down, while rectangles stop at the derived entry.
const HandlerMap DerivedEnumerator::kDerivedMap = {&TracingEnumerator::kMap, kDerivedEntries};

EnhMetaFilePtr Metafile(EmfBuilder& builder) {
    const auto bytes = builder.Build();
    return SetEnhMetaFileBits(static_cast<UINT>(bytes.size()), bytes.data());
}

TEST(RecordDispatch, ChainMostDerivedWinsAndUnknownTypesGoToDefault) {
    EmfBuilder builder;
    builder.Record(EMR_RECTANGLE, {0, 0, 1, 1})
        .Record(EMR_ELLIPSE, {0, 0, 1, 1})
        .Record(EMR_SETPIXELV, {0, 0, 0})  // registered range, no entry
        .Raw({200, 8})                     // above the highest registered type
        .Raw({0, 8})                       // type 0
        .Raw({0x80000001u, 8});            // negative as a signed type
    const auto emf = Metafile(builder);
    ASSERT_TRUE(emf);
    DerivedEnumerator player;
    PlaybackDc dc;
    EXPECT_EQ(player.Play(&dc, emf.get(), nullptr), kPlayDone);
    // EMR_SETPIXELV is 15 and the closing EMR_EOF is 14; neither has an entry here, so both show
    // as defaults. An unknown type does not end the play: "after" follows the defaults too.
    const std::vector<std::string> expected = {
        "begin",      "header",    "after",     "rectangle:derived", "after",     "ellipse",
        "after",      "default:15", "after",    "default:200",       "after",     "default:0",
        "after",      "default:-2147483647",    "after",             "default:14", "after", "end"};
    EXPECT_EQ(player.trace, expected);
    // EMR_RECTANGLE is 43, so the length is 44. Types 200 and 0x80000001 lie outside that range
    // and still have to reach DefaultHandler.
    EXPECT_EQ(player.handlerTableLength(), std::size_t(EMR_RECTANGLE) + 1);  // the highest type registered
}

TEST(RecordDispatch, NonzeroHandlerCodeStopsWithFive) {
    EmfBuilder builder;
    builder.Record(EMR_RECTANGLE, {0, 0, 1, 1}).Record(EMR_ELLIPSE, {0, 0, 1, 1});
    const auto emf = Metafile(builder);
    TracingEnumerator player;
    // Note writes the call down before it returns 7, so the failing handler is in the trace
    // although its "after" is not.
    player.failOnType = EMR_RECTANGLE;
    PlaybackDc dc;
    EXPECT_EQ(player.Play(&dc, emf.get(), nullptr), kPlayStopped);
    // No AfterRecord for the failing record, nothing after it, End still runs.
    const std::vector<std::string> expected = {"begin", "header", "after", "rectangle:base", "end"};
    EXPECT_EQ(player.trace, expected);
}

TEST(RecordDispatch, UnreadableHeaderAndSecondPlay) {
    TracingEnumerator player;
    PlaybackDc dc;
    EXPECT_EQ(player.Play(&dc, nullptr, nullptr), kPlayHeaderUnreadable);
    EXPECT_EQ(player.trace, (std::vector<std::string>{"begin"}));  // no handler, no End

    EmfBuilder builder;
    builder.Record(EMR_ELLIPSE, {0, 0, 1, 1});
    const auto emf = Metafile(builder);
    player.trace.clear();
    EXPECT_EQ(player.Play(&dc, emf.get(), nullptr), kPlayDone);
    const auto first = player.trace;
    const auto length = player.handlerTableLength();
    player.trace.clear();
    EXPECT_EQ(player.Play(&dc, emf.get(), nullptr), kPlayDone);
    EXPECT_EQ(player.trace, first);  // played again from the first record
    // The second play must not enlarge the table that the first one left.
    EXPECT_EQ(player.handlerTableLength(), length);
}

}  // namespace
