// Filling a run of pixel words with one value at the speed of a block copy:
// a short run is written word by word, the rest is copied from what is
// already filled, in blocks that stay within the cache.
#ifndef CGHOST_FILL_WORDS_H
#define CGHOST_FILL_WORDS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace cghost {

inline void fillWords(uint32_t* words, size_t count, uint32_t value) {
    const size_t seed = count < 1024 ? count : 1024;
    for (size_t i = 0; i < seed; ++i) words[i] = value;
    size_t done = seed;
    while (done < count) {
        size_t block = count - done;
        if (block > done) block = done;
        if (block > 16384) block = 16384;
        std::memcpy(words + done, words, block * sizeof(uint32_t));
        done += block;
    }
}

}  // namespace cghost

#endif  // CGHOST_FILL_WORDS_H
