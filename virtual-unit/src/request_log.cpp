// The request log and the fault table.
#include "device/ioctl.h"
#include "model_state.h"

namespace vu {

namespace {

// Only Request entries count. A code or unit of 0 matches any.
bool Matches(const LogEntry& e, uint32_t code, int unit) {
    return e.kind == LogKind::Request && (code == 0 || e.code == code) && (unit == 0 || e.unit == unit);
}

}  // namespace

// Appends in sequence order. When the ring is full, the newest entry overwrites the oldest slot
// and the start moves on. For example, with capacity 4 and logFirst 1, slot 1 is overwritten and
// logFirst becomes 2.
void VirtualUnit::Model::Append(LogEntry& entry) {
    entry.sequence = nextSequence++;
    const size_t capacity = log.size();
    if (logCount < capacity) {
        log[(logFirst + logCount) % capacity] = entry;
        ++logCount;
    } else {
        log[logFirst] = entry;
        logFirst = (logFirst + 1) % capacity;
    }
}

size_t VirtualUnit::Model::CountLocked(uint32_t code, int unit) const {
    size_t count = 0;
    for (size_t i = 0; i < logCount; ++i)
        if (Matches(log[(logFirst + i) % log.size()], code, unit)) ++count;
    return count;
}

// Every matching fault is counted and applied. The first failing fault's error is the answer, and
// later failing faults still use up their applications. A fault without an error adds at most four
// words, and no more than maxWords words in all.
DWORD VirtualUnit::Model::CheckFaults(uint32_t code, int unit, Fault::Word* words, uint32_t* wordCount,
                                      uint32_t maxWords) {
    DWORD error = 0;
    *wordCount = 0;
    for (FaultSlot& slot : faults) {
        const Fault& f = slot.fault;
        if (f.code != code || (f.unit != 0 && f.unit != unit)) continue;
        ++slot.seen;
        // seen starts at 1, so from = 3 first applies on the third matching request. times = 0
        // applies without limit.
        if (slot.seen < f.from || (f.times != 0 && slot.applied >= f.times)) continue;
        ++slot.applied;
        if (f.error != 0) {
            if (error == 0) error = f.error;
            continue;
        }
        for (uint32_t i = 0; i < f.answerCount && i < 4 && *wordCount < maxWords; ++i)
            words[(*wordCount)++] = f.answer[i];
    }
    return error;
}

// Copies entries from oldest to newest by walking from logFirst around the ring.
std::vector<LogEntry> VirtualUnit::Log() const {
    Lock lock(m_model->cs);
    std::vector<LogEntry> entries;
    entries.reserve(m_model->logCount);
    for (size_t i = 0; i < m_model->logCount; ++i)
        entries.push_back(m_model->log[(m_model->logFirst + i) % m_model->log.size()]);
    return entries;
}

size_t VirtualUnit::CountRequests(uint32_t code, int unit) const {
    Lock lock(m_model->cs);
    return m_model->CountLocked(code, unit);
}

std::vector<LogEntry> VirtualUnit::Requests(uint32_t code, int unit) const {
    Lock lock(m_model->cs);
    std::vector<LogEntry> entries;
    for (size_t i = 0; i < m_model->logCount; ++i) {
        const LogEntry& e = m_model->log[(m_model->logFirst + i) % m_model->log.size()];
        if (Matches(e, code, unit)) entries.push_back(e);
    }
    return entries;
}

// Only the ring's indices are reset. nextSequence keeps counting, so later entries carry higher
// sequences than those cleared.
void VirtualUnit::ClearLog() {
    Lock lock(m_model->cs);
    m_model->logFirst = 0;
    m_model->logCount = 0;
}

// Polls once per millisecond and takes the lock on each count. The unsigned subtraction keeps the
// timeout correct across a timeGetTime wrap.
bool VirtualUnit::WaitForRequests(uint32_t code, size_t count, DWORD timeoutMs, int unit) const {
    const DWORD start = timeGetTime();
    for (;;) {
        if (CountRequests(code, unit) >= count) return true;
        if (timeGetTime() - start >= timeoutMs) return false;
        Sleep(1);
    }
}

// Answers 0 for a code the catalogue does not know. Ids start at 1, so 0 never names a fault.
int VirtualUnit::AddFault(const Fault& fault) {
    if (device::FindRequest(fault.code) == nullptr) return 0;
    Lock lock(m_model->cs);
    FaultSlot slot;
    slot.id = m_model->nextFaultId++;
    slot.fault = fault;
    m_model->faults.push_back(slot);
    return slot.id;
}

// Ids are unique, so at most one slot is erased.
bool VirtualUnit::RemoveFault(int id) {
    Lock lock(m_model->cs);
    auto& faults = m_model->faults;
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        if (it->id == id) {
            faults.erase(it);
            return true;
        }
    }
    return false;
}

void VirtualUnit::ClearFaults() {
    Lock lock(m_model->cs);
    m_model->faults.clear();
}

}  // namespace vu
