// PNG output (8-bit RGB) with a self-contained deflate encoder, and a small
// inflate-based reader used to check what the writer produces.
//
// The encoder is deterministic: greedy LZ77 over hash chains held in plain
// arrays, then per block the cheaper of a fixed and a dynamic Huffman code,
// the dynamic code built with fixed tie-breaking. The same picture always
// gives the same bytes on every platform.
#include "cgmedia/media.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace cgmedia {

namespace {

const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr int kMaxSide = 8192;

// ---- deflate tables ------------------------------------------------------

const uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint16_t kDistBase[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
const uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

int lengthCode(int length) {
    int i = 28;
    while (kLengthBase[i] > length) --i;
    return i;
}

int distCode(int dist) {
    int i = 29;
    while (kDistBase[i] > dist) --i;
    return i;
}

std::array<uint8_t, 288> fixedLitLengths() {
    std::array<uint8_t, 288> l{};
    for (int i = 0; i < 288; ++i) l[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    return l;
}

// ---- encoder ---------------------------------------------------------------

class BitWriter {
public:
    explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
    void put(uint32_t bits, int count) {
        acc_ |= static_cast<uint64_t>(bits) << n_;
        n_ += count;
        while (n_ >= 8) {
            out_.push_back(static_cast<uint8_t>(acc_ & 0xffu));
            acc_ >>= 8;
            n_ -= 8;
        }
    }
    void flush() {
        if (n_ > 0) out_.push_back(static_cast<uint8_t>(acc_ & 0xffu));
        acc_ = 0;
        n_ = 0;
    }

private:
    std::vector<uint8_t>& out_;
    uint64_t acc_ = 0;
    int n_ = 0;
};

struct Symbol {
    uint16_t length;  // 0: literal
    uint16_t value;   // literal byte or distance
};

std::vector<Symbol> lz77(const std::vector<uint8_t>& data) {
    constexpr int kWindow = 32768, kHashSize = 1 << 15, kMaxChain = 128;
    constexpr int kMinMatch = 3, kMaxMatch = 258;
    std::vector<Symbol> syms;
    syms.reserve(data.size() / 2 + 16);
    std::vector<int32_t> head(kHashSize, -1), prev(kWindow, -1);
    const size_t n = data.size();
    auto hashAt = [&](size_t p) {
        return ((static_cast<uint32_t>(data[p]) << 10) ^ (static_cast<uint32_t>(data[p + 1]) << 5) ^
                data[p + 2]) & (kHashSize - 1);
    };
    auto insert = [&](size_t p) {
        if (p + kMinMatch > n) return;
        const uint32_t h = hashAt(p);
        prev[p & (kWindow - 1)] = head[h];
        head[h] = static_cast<int32_t>(p);
    };
    size_t pos = 0;
    while (pos < n) {
        int bestLen = 0, bestDist = 0;
        if (pos + kMinMatch <= n) {
            const int maxLen = static_cast<int>(std::min<size_t>(kMaxMatch, n - pos));
            int32_t cand = head[hashAt(pos)];
            for (int chain = 0; cand >= 0 && chain < kMaxChain; ++chain) {
                const size_t c = static_cast<size_t>(cand);
                if (pos - c > static_cast<size_t>(kWindow - 1)) break;
                int len = 0;
                while (len < maxLen && data[c + len] == data[pos + len]) ++len;
                if (len > bestLen) {
                    bestLen = len;
                    bestDist = static_cast<int>(pos - c);
                    if (len == maxLen) break;
                }
                const int32_t next = prev[c & (kWindow - 1)];
                if (next >= cand) break;  // slot reused by a newer position
                cand = next;
            }
        }
        if (bestLen >= kMinMatch) {
            syms.push_back({static_cast<uint16_t>(bestLen), static_cast<uint16_t>(bestDist)});
            for (int i = 0; i < bestLen; ++i) insert(pos + i);
            pos += static_cast<size_t>(bestLen);
        } else {
            syms.push_back({0, data[pos]});
            insert(pos);
            ++pos;
        }
    }
    return syms;
}

// Huffman code lengths for `freq`, no longer than `limit`. Ties are broken by
// symbol order, so the result depends only on the frequencies. At least two
// symbols get a code, so every code is complete.
std::vector<uint8_t> huffmanLengths(const std::vector<uint32_t>& freq, int limit) {
    const int n = static_cast<int>(freq.size());
    std::vector<uint32_t> f = freq;
    int used = 0;
    for (uint32_t v : f) used += v ? 1 : 0;
    for (int i = 0; used < 2 && i < n; ++i) {
        if (!f[i]) {
            f[i] = 1;
            ++used;
        }
    }
    for (;;) {
        std::vector<int> leaves;
        for (int i = 0; i < n; ++i)
            if (f[i]) leaves.push_back(i);
        std::stable_sort(leaves.begin(), leaves.end(), [&](int a, int b) { return f[a] < f[b]; });
        const int m = static_cast<int>(leaves.size());
        // Nodes 0..m-1 are leaves (sorted), m.. are internal, made in order of
        // non-decreasing weight, so two queues give the two lightest nodes.
        std::vector<uint64_t> weight(static_cast<size_t>(2 * m - 1));
        std::vector<int> parent(static_cast<size_t>(2 * m - 1), -1);
        for (int i = 0; i < m; ++i) weight[i] = f[leaves[i]];
        int nextLeaf = 0, nextInner = m, made = m;
        auto take = [&]() {
            if (nextLeaf < m && (nextInner >= made || weight[nextLeaf] <= weight[nextInner]))
                return nextLeaf++;
            return nextInner++;
        };
        while (made < 2 * m - 1) {
            const int a = take(), b = take();
            weight[made] = weight[a] + weight[b];
            parent[a] = parent[b] = made;
            ++made;
        }
        std::vector<int> depth(static_cast<size_t>(2 * m - 1), 0);
        for (int i = 2 * m - 3; i >= 0; --i) depth[i] = depth[parent[i]] + 1;
        int maxDepth = 0;
        for (int i = 0; i < m; ++i) maxDepth = std::max(maxDepth, depth[i]);
        if (maxDepth <= limit) {
            std::vector<uint8_t> lengths(static_cast<size_t>(n), 0);
            for (int i = 0; i < m; ++i) lengths[leaves[i]] = static_cast<uint8_t>(depth[i]);
            return lengths;
        }
        for (uint32_t& v : f)
            if (v) v = std::max<uint32_t>(1, v >> 1);
    }
}

// Canonical codes, bit-reversed for LSB-first output.
std::vector<uint16_t> canonicalCodes(const uint8_t* lengths, int n) {
    int count[16] = {0};
    for (int i = 0; i < n; ++i) ++count[lengths[i]];
    count[0] = 0;
    int next[16] = {0};
    int code = 0;
    for (int bits = 1; bits < 16; ++bits) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    std::vector<uint16_t> codes(static_cast<size_t>(n), 0);
    for (int i = 0; i < n; ++i) {
        const int len = lengths[i];
        if (!len) continue;
        int c = next[len]++, r = 0;
        for (int b = 0; b < len; ++b) r |= ((c >> b) & 1) << (len - 1 - b);
        codes[i] = static_cast<uint16_t>(r);
    }
    return codes;
}

struct RleItem {
    uint8_t symbol;
    uint8_t extra;
};

std::vector<RleItem> rleLengths(const std::vector<uint8_t>& lengths) {
    std::vector<RleItem> out;
    const size_t n = lengths.size();
    for (size_t i = 0; i < n;) {
        const uint8_t v = lengths[i];
        size_t run = 1;
        while (i + run < n && lengths[i + run] == v) ++run;
        size_t left = run;
        if (v == 0) {
            while (left >= 11) {
                const size_t k = std::min<size_t>(left, 138);
                out.push_back({18, static_cast<uint8_t>(k - 11)});
                left -= k;
            }
            if (left >= 3) {
                out.push_back({17, static_cast<uint8_t>(left - 3)});
                left = 0;
            }
        } else {
            out.push_back({v, 0});
            --left;
            while (left >= 3) {
                const size_t k = std::min<size_t>(left, 6);
                out.push_back({16, static_cast<uint8_t>(k - 3)});
                left -= k;
            }
        }
        for (; left > 0; --left) out.push_back({v, 0});
        i += run;
    }
    return out;
}

int rleExtraBits(int symbol) { return symbol == 16 ? 2 : symbol == 17 ? 3 : symbol == 18 ? 7 : 0; }

void writeBlock(BitWriter& bw, const Symbol* syms, size_t count, bool last) {
    std::vector<uint32_t> litFreq(286, 0), distFreq(30, 0);
    for (size_t i = 0; i < count; ++i) {
        if (syms[i].length == 0) {
            ++litFreq[syms[i].value];
        } else {
            ++litFreq[257 + lengthCode(syms[i].length)];
            ++distFreq[distCode(syms[i].value)];
        }
    }
    litFreq[256] = 1;

    const std::vector<uint8_t> litLen = huffmanLengths(litFreq, 15);
    const std::vector<uint8_t> distLen = huffmanLengths(distFreq, 15);
    int hlit = 286, hdist = 30;
    while (hlit > 257 && litLen[hlit - 1] == 0) --hlit;
    while (hdist > 1 && distLen[hdist - 1] == 0) --hdist;
    std::vector<uint8_t> all(litLen.begin(), litLen.begin() + hlit);
    all.insert(all.end(), distLen.begin(), distLen.begin() + hdist);
    const std::vector<RleItem> rle = rleLengths(all);
    std::vector<uint32_t> clFreq(19, 0);
    for (const RleItem& r : rle) ++clFreq[r.symbol];
    const std::vector<uint8_t> clLen = huffmanLengths(clFreq, 7);
    int hclen = 19;
    while (hclen > 4 && clLen[kCodeLengthOrder[hclen - 1]] == 0) --hclen;

    // Bit costs of the two codings; extra bits are the same in both.
    const std::array<uint8_t, 288> fixedLit = fixedLitLengths();
    uint64_t fixedCost = 3, dynCost = 3 + 5 + 5 + 4 + 3 * static_cast<uint64_t>(hclen);
    for (const RleItem& r : rle) dynCost += clLen[r.symbol] + rleExtraBits(r.symbol);
    for (int s = 0; s < 286; ++s) {
        fixedCost += static_cast<uint64_t>(litFreq[s]) * fixedLit[s];
        dynCost += static_cast<uint64_t>(litFreq[s]) * litLen[s];
    }
    for (int s = 0; s < 30; ++s) {
        fixedCost += static_cast<uint64_t>(distFreq[s]) * 5;
        dynCost += static_cast<uint64_t>(distFreq[s]) * distLen[s];
    }

    std::vector<uint8_t> useLit, useDist;
    if (dynCost < fixedCost) {
        bw.put(last ? 1 : 0, 1);
        bw.put(2, 2);
        bw.put(static_cast<uint32_t>(hlit - 257), 5);
        bw.put(static_cast<uint32_t>(hdist - 1), 5);
        bw.put(static_cast<uint32_t>(hclen - 4), 4);
        for (int i = 0; i < hclen; ++i) bw.put(clLen[kCodeLengthOrder[i]], 3);
        const std::vector<uint16_t> clCodes = canonicalCodes(clLen.data(), 19);
        for (const RleItem& r : rle) {
            bw.put(clCodes[r.symbol], clLen[r.symbol]);
            if (rleExtraBits(r.symbol)) bw.put(r.extra, rleExtraBits(r.symbol));
        }
        useLit = litLen;
        useDist = distLen;
    } else {
        bw.put(last ? 1 : 0, 1);
        bw.put(1, 2);
        useLit.assign(fixedLit.begin(), fixedLit.end());
        useDist.assign(30, 5);
    }
    const std::vector<uint16_t> litCodes =
        canonicalCodes(useLit.data(), static_cast<int>(useLit.size()));
    const std::vector<uint16_t> distCodes =
        canonicalCodes(useDist.data(), static_cast<int>(useDist.size()));
    for (size_t i = 0; i < count; ++i) {
        const Symbol& s = syms[i];
        if (s.length == 0) {
            bw.put(litCodes[s.value], useLit[s.value]);
            continue;
        }
        const int lc = lengthCode(s.length);
        bw.put(litCodes[257 + lc], useLit[257 + lc]);
        if (kLengthExtra[lc]) bw.put(static_cast<uint32_t>(s.length - kLengthBase[lc]), kLengthExtra[lc]);
        const int dc = distCode(s.value);
        bw.put(distCodes[dc], useDist[dc]);
        if (kDistExtra[dc]) bw.put(static_cast<uint32_t>(s.value - kDistBase[dc]), kDistExtra[dc]);
    }
    bw.put(litCodes[256], useLit[256]);
}

std::vector<uint8_t> zlibCompress(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out = {0x78, 0x9c};
    const std::vector<Symbol> syms = lz77(data);
    BitWriter bw(out);
    constexpr size_t kBlockSymbols = 16384;
    if (syms.empty()) {
        writeBlock(bw, nullptr, 0, true);
    } else {
        for (size_t start = 0; start < syms.size(); start += kBlockSymbols) {
            const size_t count = std::min(kBlockSymbols, syms.size() - start);
            writeBlock(bw, &syms[start], count, start + count == syms.size());
        }
    }
    bw.flush();
    const uint32_t adler = adler32(data.data(), data.size());
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(adler >> shift));
    return out;
}

void putBe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

uint32_t getBe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

void putChunk(std::vector<uint8_t>& out, const char type[4], const std::vector<uint8_t>& data) {
    putBe32(out, static_cast<uint32_t>(data.size()));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    putBe32(out, crc32(&out[start], out.size() - start));
}

int paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = p > a ? p - a : a - p, pb = p > b ? p - b : b - p, pc = p > c ? p - c : c - p;
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

// Filter type `type` applied to (or, with `undo`, removed from) one row of
// 3-byte pixels; `prior` is the previous raw row (zeros for the first row).
void filterRow(int type, const uint8_t* raw, const uint8_t* prior, size_t len, uint8_t* out) {
    for (size_t i = 0; i < len; ++i) {
        const int a = i >= 3 ? raw[i - 3] : 0, b = prior[i], c = i >= 3 ? prior[i - 3] : 0;
        int pred = 0;
        switch (type) {
            case 1: pred = a; break;
            case 2: pred = b; break;
            case 3: pred = (a + b) / 2; break;
            case 4: pred = paeth(a, b, c); break;
            default: break;
        }
        out[i] = static_cast<uint8_t>(raw[i] - pred);
    }
}

bool unfilterRow(int type, uint8_t* row, const uint8_t* prior, size_t len) {
    if (type < 0 || type > 4) return false;
    for (size_t i = 0; i < len; ++i) {
        const int a = i >= 3 ? row[i - 3] : 0, b = prior[i], c = i >= 3 ? prior[i - 3] : 0;
        int pred = 0;
        switch (type) {
            case 1: pred = a; break;
            case 2: pred = b; break;
            case 3: pred = (a + b) / 2; break;
            case 4: pred = paeth(a, b, c); break;
            default: break;
        }
        row[i] = static_cast<uint8_t>(row[i] + pred);
    }
    return true;
}

// ---- inflate ---------------------------------------------------------------

class BitReader {
public:
    BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool bits(int count, uint32_t& value) {
        while (n_ < count) {
            if (pos_ >= size_) return false;
            acc_ |= static_cast<uint32_t>(data_[pos_++]) << n_;
            n_ += 8;
        }
        value = acc_ & ((1u << count) - 1u);
        acc_ = count < 32 ? acc_ >> count : 0;
        n_ -= count;
        return true;
    }
    void alignToByte() {
        acc_ = 0;
        n_ = 0;
    }
    size_t bytePos() const { return pos_; }
    void skip(size_t count) { pos_ += count; }
    size_t remaining() const { return size_ - pos_; }
    const uint8_t* here() const { return data_ + pos_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    uint32_t acc_ = 0;
    int n_ = 0;
};

struct Huffman {
    int count[16];
    std::vector<int> symbol;
};

// Returns false for an over-subscribed code, or an incomplete one unless it
// is a single code of one bit.
bool buildHuffman(Huffman& h, const uint8_t* lengths, int n) {
    std::fill(std::begin(h.count), std::end(h.count), 0);
    for (int i = 0; i < n; ++i) ++h.count[lengths[i]];
    if (h.count[0] == n) {
        h.symbol.clear();
        return true;  // no codes: only an error if one is ever decoded
    }
    int left = 1;
    for (int len = 1; len < 16; ++len) {
        left <<= 1;
        left -= h.count[len];
        if (left < 0) return false;
    }
    int offs[16];
    offs[1] = 0;
    for (int len = 1; len < 15; ++len) offs[len + 1] = offs[len] + h.count[len];
    h.symbol.assign(static_cast<size_t>(n), 0);
    for (int i = 0; i < n; ++i)
        if (lengths[i]) h.symbol[static_cast<size_t>(offs[lengths[i]]++)] = i;
    return left == 0 || (n - h.count[0] == 1 && h.count[1] == 1);
}

int decodeSymbol(BitReader& br, const Huffman& h) {
    int code = 0, first = 0, index = 0;
    for (int len = 1; len < 16; ++len) {
        uint32_t bit;
        if (!br.bits(1, bit)) return -1;
        code |= static_cast<int>(bit);
        const int count = h.count[len];
        if (code - count < first) return h.symbol[static_cast<size_t>(index + (code - first))];
        index += count;
        first += count;
        first <<= 1;
        code <<= 1;
    }
    return -1;
}

bool inflateCodes(BitReader& br, const Huffman& lit, const Huffman& dist,
                  std::vector<uint8_t>& out, size_t maxOut, std::string& error) {
    for (;;) {
        const int sym = decodeSymbol(br, lit);
        if (sym < 0) {
            error = "deflate: bad or truncated code";
            return false;
        }
        if (sym < 256) {
            if (out.size() >= maxOut) {
                error = "deflate: more data than the image holds";
                return false;
            }
            out.push_back(static_cast<uint8_t>(sym));
            continue;
        }
        if (sym == 256) return true;
        const int lc = sym - 257;
        if (lc >= 29) {
            error = "deflate: bad length code";
            return false;
        }
        uint32_t extra = 0;
        if (!br.bits(kLengthExtra[lc], extra)) {
            error = "deflate: truncated";
            return false;
        }
        const size_t length = kLengthBase[lc] + extra;
        const int dc = decodeSymbol(br, dist);
        if (dc < 0 || dc >= 30) {
            error = "deflate: bad distance code";
            return false;
        }
        if (!br.bits(kDistExtra[dc], extra)) {
            error = "deflate: truncated";
            return false;
        }
        const size_t distance = kDistBase[dc] + extra;
        if (distance > out.size()) {
            error = "deflate: distance too far back";
            return false;
        }
        if (out.size() + length > maxOut) {
            error = "deflate: more data than the image holds";
            return false;
        }
        for (size_t i = 0; i < length; ++i) out.push_back(out[out.size() - distance]);
    }
}

bool inflate(BitReader& br, std::vector<uint8_t>& out, size_t maxOut, std::string& error) {
    uint32_t last = 0;
    do {
        uint32_t type = 0;
        if (!br.bits(1, last) || !br.bits(2, type)) {
            error = "deflate: truncated";
            return false;
        }
        if (type == 0) {
            br.alignToByte();
            if (br.remaining() < 4) {
                error = "deflate: truncated";
                return false;
            }
            const uint8_t* p = br.here();
            const size_t len = p[0] | static_cast<size_t>(p[1]) << 8;
            const size_t nlen = p[2] | static_cast<size_t>(p[3]) << 8;
            br.skip(4);
            if ((len ^ 0xffffu) != nlen) {
                error = "deflate: bad stored block length";
                return false;
            }
            if (br.remaining() < len) {
                error = "deflate: truncated";
                return false;
            }
            if (out.size() + len > maxOut) {
                error = "deflate: more data than the image holds";
                return false;
            }
            out.insert(out.end(), br.here(), br.here() + len);
            br.skip(len);
        } else if (type == 1) {
            const std::array<uint8_t, 288> fl = fixedLitLengths();
            uint8_t fd[30];
            std::fill(std::begin(fd), std::end(fd), 5);
            Huffman lit, dist;
            buildHuffman(lit, fl.data(), 288);
            buildHuffman(dist, fd, 30);
            if (!inflateCodes(br, lit, dist, out, maxOut, error)) return false;
        } else if (type == 2) {
            uint32_t hlit, hdist, hclen;
            if (!br.bits(5, hlit) || !br.bits(5, hdist) || !br.bits(4, hclen)) {
                error = "deflate: truncated";
                return false;
            }
            hlit += 257;
            hdist += 1;
            hclen += 4;
            if (hlit > 286 || hdist > 30) {
                error = "deflate: bad code counts";
                return false;
            }
            uint8_t cl[19] = {0};
            for (uint32_t i = 0; i < hclen; ++i) {
                uint32_t v;
                if (!br.bits(3, v)) {
                    error = "deflate: truncated";
                    return false;
                }
                cl[kCodeLengthOrder[i]] = static_cast<uint8_t>(v);
            }
            Huffman clh;
            if (!buildHuffman(clh, cl, 19)) {
                error = "deflate: bad code length code";
                return false;
            }
            uint8_t lengths[316] = {0};
            for (uint32_t i = 0; i < hlit + hdist;) {
                const int sym = decodeSymbol(br, clh);
                if (sym < 0) {
                    error = "deflate: bad code lengths";
                    return false;
                }
                if (sym < 16) {
                    lengths[i++] = static_cast<uint8_t>(sym);
                    continue;
                }
                uint32_t rep = 0;
                uint8_t value = 0;
                bool ok;
                if (sym == 16) {
                    if (i == 0) {
                        error = "deflate: repeat with no previous length";
                        return false;
                    }
                    value = lengths[i - 1];
                    ok = br.bits(2, rep);
                    rep += 3;
                } else if (sym == 17) {
                    ok = br.bits(3, rep);
                    rep += 3;
                } else {
                    ok = br.bits(7, rep);
                    rep += 11;
                }
                if (!ok || i + rep > hlit + hdist) {
                    error = "deflate: bad code lengths";
                    return false;
                }
                for (uint32_t k = 0; k < rep; ++k) lengths[i++] = value;
            }
            if (lengths[256] == 0) {
                error = "deflate: no end-of-block code";
                return false;
            }
            Huffman lit, dist;
            if (!buildHuffman(lit, lengths, static_cast<int>(hlit)) ||
                !buildHuffman(dist, lengths + hlit, static_cast<int>(hdist))) {
                error = "deflate: bad Huffman code";
                return false;
            }
            if (!inflateCodes(br, lit, dist, out, maxOut, error)) return false;
        } else {
            error = "deflate: bad block type";
            return false;
        }
    } while (!last);
    return true;
}

}  // namespace

uint32_t crc32(const uint8_t* data, std::size_t size, uint32_t crc) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xffu] ^ (crc >> 8);
    return ~crc;
}

uint32_t adler32(const uint8_t* data, std::size_t size, uint32_t adler) {
    uint32_t a = adler & 0xffffu, b = adler >> 16;
    for (std::size_t i = 0; i < size; ++i) {
        a = (a + data[i]) % 65521u;
        b = (b + a) % 65521u;
    }
    return b << 16 | a;
}

std::vector<uint8_t> encodePng(const Picture& pic) {
    if (pic.width <= 0 || pic.height <= 0) return {};
    const size_t rowBytes = static_cast<size_t>(pic.width) * 3;
    std::vector<uint8_t> raw(rowBytes), prior(rowBytes, 0), trial(rowBytes), best(rowBytes);
    std::vector<uint8_t> filtered;
    filtered.reserve((rowBytes + 1) * static_cast<size_t>(pic.height));
    for (int y = 0; y < pic.height; ++y) {
        for (int x = 0; x < pic.width; ++x) rgbFromPixel(pic.at(x, y), &raw[static_cast<size_t>(x) * 3]);
        // Per row, the filter with the smallest sum of absolute signed residues.
        int bestType = 0;
        uint64_t bestScore = UINT64_MAX;
        for (int type = 0; type < 5; ++type) {
            filterRow(type, raw.data(), prior.data(), rowBytes, trial.data());
            uint64_t score = 0;
            for (uint8_t v : trial) score += v < 128 ? v : 256u - v;
            if (score < bestScore) {
                bestScore = score;
                bestType = type;
                best.swap(trial);
            }
        }
        filtered.push_back(static_cast<uint8_t>(bestType));
        filtered.insert(filtered.end(), best.begin(), best.end());
        prior.swap(raw);
    }

    std::vector<uint8_t> out(kSignature, kSignature + 8);
    std::vector<uint8_t> ihdr;
    putBe32(ihdr, static_cast<uint32_t>(pic.width));
    putBe32(ihdr, static_cast<uint32_t>(pic.height));
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    putChunk(out, "IHDR", ihdr);
    putChunk(out, "IDAT", zlibCompress(filtered));
    putChunk(out, "IEND", {});
    return out;
}

bool writePng(const std::string& path, const Picture& pic, std::string& error) {
    if (pic.width <= 0 || pic.height <= 0) {
        error = path + ": cannot write an empty picture";
        return false;
    }
    const std::vector<uint8_t> bytes = encodePng(pic);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        error = path + ": cannot open for writing";
        return false;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    const bool closed = std::fclose(f) == 0;
    if (!ok || !closed) {
        error = path + ": write failed";
        return false;
    }
    return true;
}

bool decodePng(const std::vector<uint8_t>& file, int& width, int& height,
               std::vector<uint8_t>& rgb, std::string& error) {
    if (file.size() < 8 || std::memcmp(file.data(), kSignature, 8) != 0) {
        error = "png: bad signature";
        return false;
    }
    size_t pos = 8;
    bool haveHeader = false, haveEnd = false;
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> idat;
    while (!haveEnd) {
        if (file.size() - pos < 12) {
            error = "png: truncated chunk";
            return false;
        }
        const uint32_t len = getBe32(&file[pos]);
        if (len > file.size() - pos - 12) {
            error = "png: truncated chunk";
            return false;
        }
        const uint8_t* type = &file[pos + 4];
        const uint8_t* data = type + 4;
        if (crc32(type, len + 4) != getBe32(data + len)) {
            error = "png: chunk CRC mismatch";
            return false;
        }
        if (std::memcmp(type, "IHDR", 4) == 0) {
            if (haveHeader || len != 13) {
                error = "png: bad IHDR";
                return false;
            }
            w = getBe32(data);
            h = getBe32(data + 4);
            if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide) {
                error = "png: unsupported size";
                return false;
            }
            if (data[8] != 8 || data[9] != 2 || data[10] != 0 || data[11] != 0 || data[12] != 0) {
                error = "png: only 8-bit RGB without interlace is read";
                return false;
            }
            haveHeader = true;
        } else if (!haveHeader) {
            error = "png: first chunk is not IHDR";
            return false;
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            idat.insert(idat.end(), data, data + len);
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            haveEnd = true;
        } else if (!(type[0] & 0x20)) {
            error = "png: unknown critical chunk";
            return false;
        }
        pos += 12 + static_cast<size_t>(len);
    }
    if (idat.size() < 6) {
        error = "png: missing image data";
        return false;
    }
    const uint8_t cmf = idat[0], flg = idat[1];
    if ((cmf & 0x0f) != 8 || (cmf >> 4) > 7 || (cmf * 256u + flg) % 31u != 0 || (flg & 0x20)) {
        error = "png: bad zlib header";
        return false;
    }
    const size_t rowBytes = static_cast<size_t>(w) * 3;
    const size_t expected = (rowBytes + 1) * h;
    std::vector<uint8_t> data;
    data.reserve(expected);
    BitReader br(idat.data() + 2, idat.size() - 2);
    if (!inflate(br, data, expected, error)) {
        error = "png: " + error;
        return false;
    }
    if (br.remaining() < 4 || getBe32(br.here()) != adler32(data.data(), data.size())) {
        error = "png: Adler-32 mismatch";
        return false;
    }
    if (data.size() != expected) {
        error = "png: image data has the wrong size";
        return false;
    }
    rgb.assign(rowBytes * h, 0);
    std::vector<uint8_t> zero(rowBytes, 0);
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t* row = &rgb[rowBytes * y];
        std::memcpy(row, &data[(rowBytes + 1) * y + 1], rowBytes);
        if (!unfilterRow(data[(rowBytes + 1) * y], row, y ? row - rowBytes : zero.data(), rowBytes)) {
            error = "png: bad filter type";
            return false;
        }
    }
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

}  // namespace cgmedia
