#include "platform/Collation.h"

#include "platform/ParallelParts.h"

#include <unicode/ucol.h>

#include <algorithm>
#include <cstring>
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
    void append(QStringView text, std::vector<char> &buffer) const
    {
        const size_t start = buffer.size();
        int32_t room = int32_t(text.size() * 3 + 16);
        for (;;) {
            buffer.resize(start + size_t(room));
            const int32_t length = ucol_getSortKey(m_collator, reinterpret_cast<const UChar *>(text.data()),
                                                   int32_t(text.size()),
                                                   reinterpret_cast<uint8_t *>(buffer.data() + start), room);
            if (length <= room) {
                buffer.resize(start + size_t(length));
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

bool before(const Entry &a, const Entry &b)
{
    if (a.head != b.head)
        return a.head < b.head;
    if (a.next != b.next)
        return a.next < b.next;
    if (a.rest && b.rest) {
        const int byBytes = std::strcmp(a.rest, b.rest);
        if (byBytes != 0)
            return byBytes < 0;
    }
    return a.position < b.position;
}

bool equalKeys(const Entry &a, const Entry &b)
{
    return a.head == b.head && a.next == b.next && (!a.rest || !b.rest || std::strcmp(a.rest, b.rest) == 0);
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

    // Each part makes the keys of its names into a buffer of its own and sorts itself…
    std::vector<std::vector<char>> keys(static_cast<size_t>(parts));
    std::vector<Entry> entries(static_cast<size_t>(count));
    ParallelParts::run(parts, [&](int part) {
        const int begin = partStart[size_t(part)];
        const int end = partStart[size_t(part) + 1];
        std::vector<char> &buffer = keys[size_t(part)];
        buffer.reserve(size_t(end - begin) * 24);
        std::vector<size_t> offsets(size_t(end - begin));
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
        std::sort(entries.begin() + begin, entries.begin() + end, before);
    });

    // …then neighbouring parts are merged, each level's merges side by side.
    for (int width = 1; width < parts; width *= 2) {
        const int merges = (parts + 2 * width - 1) / (2 * width);
        ParallelParts::run(merges, [&](int merge) {
            const int first = merge * 2 * width;
            if (first + width >= parts)
                return;
            const auto begin = entries.begin() + partStart[size_t(first)];
            const auto middle = entries.begin() + partStart[size_t(first + width)];
            const auto end = entries.begin() + partStart[size_t(std::min(first + 2 * width, parts))];
            std::inplace_merge(begin, middle, end, before);
        });
    }

    ranking.order.resize(size_t(count));
    ranking.rank.resize(size_t(count));
    int rank = 0;
    for (size_t place = 0; place < entries.size(); ++place) {
        if (place > 0 && !equalKeys(entries[place - 1], entries[place]))
            rank = int(place);
        ranking.order[place] = entries[place].position;
        ranking.rank[size_t(entries[place].position)] = rank;
    }
    return ranking;
}
