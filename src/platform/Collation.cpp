#include "platform/Collation.h"

#include "platform/ParallelParts.h"

#include <unicode/ucol.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>

namespace {

QCollator makeCollator(bool numeric)
{
    QCollator collator(Collation::effectiveLocale());
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(numeric);
    collator.setIgnorePunctuation(false);
    return collator;
}

// Sort keys one after the other. Grows without clearing the bytes it hands
// out, as the collator writes every byte that is read later.
class KeyBuffer
{
public:
    explicit KeyBuffer(size_t capacity)
        : m_bytes(std::make_unique_for_overwrite<char[]>(capacity))
        , m_capacity(capacity)
    {
    }

    const char *data() const { return m_bytes.get(); }
    size_t size() const { return m_size; }
    // Where the next `bytes` bytes may be written; commit() keeps what was used.
    char *room(size_t bytes)
    {
        if (m_size + bytes > m_capacity) {
            const size_t capacity = std::max(m_capacity * 2, m_size + bytes);
            auto grown = std::make_unique_for_overwrite<char[]>(capacity);
            std::memcpy(grown.get(), m_bytes.get(), m_size);
            m_bytes = std::move(grown);
            m_capacity = capacity;
        }
        return m_bytes.get() + m_size;
    }
    void commit(size_t bytes) { m_size += bytes; }

private:
    std::unique_ptr<char[]> m_bytes;
    size_t m_size = 0;
    size_t m_capacity;
};

// The ICU collator behind QCollator, set up the way QCollator sets up the
// collators above, for sort keys written straight into one buffer: QCollator
// allocates twice per key and keeps its bytes out of reach. One per thread
// and order, as an ICU collator is not to be shared.
class KeyMaker
{
public:
    explicit KeyMaker(bool numeric)
    {
        UErrorCode status = U_ZERO_ERROR;
        const QByteArray locale = Collation::effectiveLocale().bcp47Name().replace('-', '_').toLatin1();
        m_collator = ucol_open(locale.constData(), &status);
        if (U_FAILURE(status)) {
            status = U_ZERO_ERROR;
            m_collator = ucol_open("", &status);
        }
        ucol_setAttribute(m_collator, UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
        status = U_ZERO_ERROR;
        ucol_setAttribute(m_collator, UCOL_STRENGTH, UCOL_SECONDARY, &status);
        status = U_ZERO_ERROR;
        ucol_setAttribute(m_collator, UCOL_NUMERIC_COLLATION, numeric ? UCOL_ON : UCOL_OFF, &status);
        status = U_ZERO_ERROR;
        ucol_setAttribute(m_collator, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
    }
    ~KeyMaker() { ucol_close(m_collator); }
    KeyMaker(const KeyMaker &) = delete;
    KeyMaker &operator=(const KeyMaker &) = delete;

    // Appends the key of text to buffer, NUL included (keys hold no other NUL).
    void append(QStringView text, KeyBuffer &buffer) const
    {
        int32_t room = int32_t(text.size() * 3 + 16);
        for (;;) {
            char *key = buffer.room(size_t(room));
            const int32_t length = ucol_getSortKey(m_collator, reinterpret_cast<const UChar *>(text.data()),
                                                   int32_t(text.size()), reinterpret_cast<uint8_t *>(key), room);
            if (length <= room) {
                buffer.commit(size_t(length));
                return;
            }
            room = length;
        }
    }

private:
    UCollator *m_collator = nullptr;
};

const KeyMaker &keyMaker(Collation::NameOrder order)
{
    thread_local const KeyMaker standard(true);
    thread_local const KeyMaker caseInsensitive(false);
    return order == Collation::NameOrder::standard ? standard : caseInsensitive;
}

// What the sort moves around: the first bytes of the key as one number, so
// most comparisons never reach the key itself.
struct Entry
{
    quint64 head;     // group, then the first key bytes, big-endian
    quint64 next;     // the key bytes after those
    const char *rest; // the key bytes after both, NUL-terminated; nullptr when the key ended before
    int position;
};

// Negative, zero or positive as a's key sorts before, with or after b's.
// Equal head and next words end both keys there or neither: a key that ends
// inside them has a zero byte where the other has none.
int compareKeys(const Entry &a, const Entry &b)
{
    if (a.head != b.head)
        return a.head < b.head ? -1 : 1;
    if (a.next != b.next)
        return a.next < b.next ? -1 : 1;
    return a.rest && b.rest ? std::strcmp(a.rest, b.rest) : 0;
}

bool before(const Entry &a, const Entry &b)
{
    const int byKey = compareKeys(a, b);
    return byKey != 0 ? byKey < 0 : a.position < b.position;
}

bool keyBefore(const Entry &a, const Entry &b)
{
    return compareKeys(a, b) < 0;
}

// One sorted part's entries still to be merged.
struct Cursor
{
    const Entry *next;
    const Entry *end;
};

// Puts the first cursor of a heap (earliest entry first) back in its place
// after it moved on.
void siftDown(Cursor *heap, int size)
{
    for (int at = 0;;) {
        int earliest = at;
        for (const int child : {2 * at + 1, 2 * at + 2}) {
            if (child < size && before(*heap[child].next, *heap[earliest].next))
                earliest = child;
        }
        if (earliest == at)
            return;
        std::swap(heap[at], heap[earliest]);
        at = earliest;
    }
}

constexpr int headKeyBytes = 6; // with two bytes of group
constexpr int nextKeyBytes = 8;

// Below this many names per part the threads cost more than they save.
constexpr int minimumPerPart = 2048;

} // namespace

QLocale Collation::effectiveLocale()
{
    const QLocale system = QLocale::system();
    if (system.language() == QLocale::C)
        return QLocale(QLocale::English, QLocale::UnitedStates);
    return system;
}

const QCollator &Collation::standardCollator()
{
    thread_local const QCollator collator = makeCollator(true);
    return collator;
}

const QCollator &Collation::caseInsensitiveCollator()
{
    thread_local const QCollator collator = makeCollator(false);
    return collator;
}

int Collation::localizedStandardCompare(const QString &a, const QString &b)
{
    return standardCollator().compare(a, b);
}

int Collation::localizedCaseInsensitiveCompare(const QString &a, const QString &b)
{
    return caseInsensitiveCollator().compare(a, b);
}

Collation::Ranking Collation::rank(int count, const std::function<QStringView(int)> &name, NameOrder order,
                                   const std::function<int(int)> &group)
{
    Ranking ranking;
    if (count <= 0)
        return ranking;
    const int parts = ParallelParts::partCount(count, minimumPerPart);
    std::vector<int> partStart(size_t(parts) + 1);
    for (int part = 0; part <= parts; ++part)
        partStart[size_t(part)] = int(qint64(count) * part / parts);

    // Each part makes the keys of its names into a buffer of its own and
    // sorts itself. Every entry is written there, so none is cleared first.
    std::vector<std::unique_ptr<KeyBuffer>> keys(static_cast<size_t>(parts));
    const auto entries = std::make_unique_for_overwrite<Entry[]>(size_t(count));
    ParallelParts::run(parts, [&](int part) {
        const int begin = partStart[size_t(part)];
        const int end = partStart[size_t(part) + 1];
        keys[size_t(part)] = std::make_unique<KeyBuffer>(size_t(end - begin) * 48);
        KeyBuffer &buffer = *keys[size_t(part)];
        OverwriteVector<size_t> offsets(size_t(end - begin));
        const KeyMaker &maker = keyMaker(order);
        for (int i = begin; i < end; ++i) {
            offsets[size_t(i - begin)] = buffer.size();
            maker.append(name(i), buffer);
        }
        for (int i = begin; i < end; ++i) {
            const char *key = buffer.data() + offsets[size_t(i - begin)];
            const quint64 groupBits = group ? quint64(std::clamp(group(i), 0, 0xFFFF)) : 0;
            quint64 words[2] = {groupBits, 0};
            bool ended = false;
            for (int k = 0; k < headKeyBytes + nextKeyBytes; ++k) {
                const unsigned char byte = ended ? 0 : static_cast<unsigned char>(key[k]);
                ended = ended || byte == 0;
                quint64 &word = words[k < headKeyBytes ? 0 : 1];
                word = (word << 8) | byte;
            }
            entries[size_t(i)] = {words[0], words[1], ended ? nullptr : key + headKeyBytes + nextKeyBytes, i};
        }
        std::sort(entries.get() + begin, entries.get() + end, before);
    });

    // …then the sorted parts are merged at once, in slices of the key range
    // side by side. Slices are cut between keys, never inside a run of equal
    // ones, so each slice ranks its own entries. The cuts come from entries
    // spread evenly over each part.
    std::vector<Entry> samples;
    constexpr int samplesPerPart = 64;
    for (int part = 0; part < parts; ++part) {
        const int begin = partStart[size_t(part)];
        const int length = partStart[size_t(part) + 1] - begin;
        for (int k = 1; k <= samplesPerPart; ++k)
            samples.push_back(entries[size_t(begin + qint64(length) * k / (samplesPerPart + 1))]);
    }
    std::sort(samples.begin(), samples.end(), before);
    const int slices = parts;
    const auto cut = [&](int slice, int part) {
        const Entry *begin = entries.get() + partStart[size_t(part)];
        const Entry *end = entries.get() + partStart[size_t(part) + 1];
        if (slice == 0)
            return begin;
        if (slice == slices)
            return end;
        const Entry &bound = samples[size_t(qint64(samples.size()) * slice / slices)];
        return std::lower_bound(begin, end, bound, keyBefore);
    };

    // Slices write by place only: ranks written by position from all slices
    // at once would pass every cache line of them between the threads.
    ranking.order.resize(size_t(count));
    OverwriteVector<int> rankAtPlace(static_cast<size_t>(count));
    ParallelParts::run(slices, [&](int slice) {
        std::vector<Cursor> heap;
        int place = 0;
        for (int part = 0; part < parts; ++part) {
            const Entry *from = cut(slice, part);
            const Entry *to = cut(slice + 1, part);
            place += int(from - (entries.get() + partStart[size_t(part)]));
            if (from != to)
                heap.push_back({from, to});
        }
        std::make_heap(heap.begin(), heap.end(),
                       [](const Cursor &a, const Cursor &b) { return before(*b.next, *a.next); });
        const Entry *previous = nullptr;
        int rank = place;
        while (!heap.empty()) {
            const Entry &entry = *heap.front().next;
            if (previous && compareKeys(*previous, entry) != 0)
                rank = place;
            ranking.order[size_t(place)] = entry.position;
            rankAtPlace[size_t(place)] = rank;
            previous = &entry;
            ++place;
            if (++heap.front().next == heap.front().end) {
                heap.front() = heap.back();
                heap.pop_back();
            }
            siftDown(heap.data(), int(heap.size()));
        }
    });
    ranking.rank.resize(size_t(count));
    for (size_t place = 0; place < size_t(count); ++place)
        ranking.rank[size_t(ranking.order[place])] = rankAtPlace[place];
    return ranking;
}
