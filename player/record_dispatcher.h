// Table-driven dispatch of records by their integer type. Each class in a chain adds a
// static map of handlers; the table built from the chain lets the most derived class win.
#pragma once

#include <cstdint>
#include <vector>

class RecordDispatcher;

using RecordHandler = int (RecordDispatcher::*)();

struct HandlerEntry {
    std::int32_t recordType;  // -1 ends a map's entries
    RecordHandler handler;
};

struct HandlerMap {
    const HandlerMap* base;       // the base class's map; null at the root
    const HandlerEntry* entries;  // ended by an entry of type -1
};

// Turns a member operation of a derived class into a table entry's handler.
template <typename Derived>
constexpr RecordHandler AsRecordHandler(int (Derived::*handler)()) {
    return static_cast<RecordHandler>(handler);
}

class RecordDispatcher {
public:
    virtual ~RecordDispatcher() = default;

    // Runs the handler of recordType, or DefaultHandler when the table has none.
    int Dispatch(int recordType);

    // Builds the handler table from the map chain, once; a second call keeps it.
    // False when no table could be made for a chain that has entries.
    bool BuildHandlerTable();

    std::size_t handlerTableLength() const { return table_.size(); }

protected:
    virtual int DefaultHandler(int recordType) = 0;
    virtual const HandlerMap* GetHandlerMap() const;

private:
    std::vector<const HandlerEntry*> table_;
    bool built_ = false;

    static const HandlerEntry kHandlerEntries[];

public:
    static const HandlerMap kHandlerMap;
};
