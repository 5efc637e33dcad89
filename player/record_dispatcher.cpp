/*
 * Flattens the chain of static handler maps into a vector indexed by record type, so that running
 * a record costs one range test and one lookup. BuildHandlerTable has to succeed before Dispatch
 * is of use, since with an empty table each record goes to DefaultHandler. Types of 0 or below are
 * not stored and go there too.
 */
#include "record_dispatcher.h"

#include <new>

const HandlerEntry RecordDispatcher::kHandlerEntries[] = {{-1, nullptr}};
const HandlerMap RecordDispatcher::kHandlerMap = {nullptr, kHandlerEntries};

const HandlerMap* RecordDispatcher::GetHandlerMap() const { return &kHandlerMap; }

bool RecordDispatcher::BuildHandlerTable() {
    if (built_) return true;
    std::int32_t highest = 0;
    for (const HandlerMap* map = GetHandlerMap(); map != nullptr; map = map->base)
        for (const HandlerEntry* e = map->entries; e->recordType != -1; ++e)
            if (e->recordType > highest) highest = e->recordType;
    built_ = true;
    if (highest <= 0) return true;  // nothing registered: every record goes to DefaultHandler
    try {
        // One slot more than the highest type, so that type is itself a valid index: 122 needs 123
        // slots.
        table_.assign(std::size_t(highest) + 1, nullptr);
    } catch (const std::bad_alloc&) {
        // Cleared so that a later call tries again instead of reporting success without a table.
        built_ = false;
        return false;
    }
    // Most derived map first; within a map the first entry for a type wins.
    for (const HandlerMap* map = GetHandlerMap(); map != nullptr; map = map->base)
        for (const HandlerEntry* e = map->entries; e->recordType != -1; ++e)
            if (e->recordType > 0 && table_[e->recordType] == nullptr) table_[e->recordType] = e;
    return true;
}

int RecordDispatcher::Dispatch(int recordType) {
    if (recordType > 0 && std::size_t(recordType) < table_.size() && table_[recordType] != nullptr)
        return (this->*(table_[recordType]->handler))();
    return DefaultHandler(recordType);
}
