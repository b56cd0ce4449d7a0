// Small pieces of the fuzzer: its random numbers, the bounded record of the
// latest calls that a finding prints, and findings themselves.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace fz {

// splitmix64: small, fast, and the same sequence on every platform. Built on
// bytes instead (a coverage-guided engine's input), each number takes the next
// four of them, and the choices end when they run out.
class Rng {
public:
    explicit Rng(uint64_t seed = 1) : m_state(seed) {}
    Rng(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool Exhausted() const { return m_data != nullptr && m_used >= m_size; }
    uint64_t Next() {
        if (m_data != nullptr) {
            uint32_t value = 0;
            for (int i = 0; i < 4; ++i, ++m_used)
                if (m_used < m_size) value |= static_cast<uint32_t>(m_data[m_used]) << (8 * i);
            return value;
        }
        uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t Below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(Next() % n); }
    bool Percent(uint32_t p) { return Below(100) < p; }
    template <typename T, size_t N>
    T Pick(const T (&values)[N]) {
        return values[Below(static_cast<uint32_t>(N))];
    }

private:
    uint64_t m_state = 0;
    const uint8_t* m_data = nullptr;
    size_t m_size = 0;
    size_t m_used = 0;
};

// One value from a hash of two numbers, for choices made on threads whose
// order the walk does not control.
inline uint64_t Mix(uint64_t a, uint64_t b) {
    Rng rng(a * 0x9E3779B97F4A7C15ull ^ b);
    return rng.Next();
}

// --trace: every call is printed as it is recorded.
inline bool g_trace = false;

// The latest calls of one world, oldest first when printed.
class CallRing {
public:
    explicit CallRing(size_t capacity = 64) : m_lines(capacity) {}
    void Add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        char line[256];
        va_list args;
        va_start(args, format);
        std::vsnprintf(line, sizeof line, format, args);
        va_end(args);
        std::lock_guard<std::mutex> guard(m_lock);
        if (g_trace) std::fprintf(stderr, "    #%zu %s\n", m_count, line);
        m_lines[m_count % m_lines.size()] = line;
        ++m_count;
    }
    void Dump(FILE* out) {
        std::lock_guard<std::mutex> guard(m_lock);
        const size_t kept = m_count < m_lines.size() ? m_count : m_lines.size();
        for (size_t i = m_count - kept; i < m_count; ++i)
            std::fprintf(out, "    #%zu %s\n", i, m_lines[i % m_lines.size()].c_str());
    }
    void Resize(size_t capacity) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_lines.assign(capacity > 0 ? capacity : 1, std::string());
        m_count = 0;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_lines;
    size_t m_count = 0;
};

}  // namespace fz
