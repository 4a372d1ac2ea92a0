// Grapheme clusters: the characters of a line as a reader sees them (a base
// letter with its combining marks, a Hangul syllable from its jamo, an emoji
// sequence, CR LF). The same rules and tables on every build.
#ifndef CGHOST_TITLELIB_GRAPHEME_H
#define CGHOST_TITLELIB_GRAPHEME_H

#include <cstddef>
#include <string>
#include <vector>

namespace cghost {
namespace title {

// Index of the grapheme cluster of every code point of `text` (0, 0, 1, 2, 2,
// ...): clusters are numbered from 0 in text order, one number per cluster.
std::vector<size_t> graphemeIndices(const std::u32string& text);

}  // namespace title
}  // namespace cghost

#endif  // CGHOST_TITLELIB_GRAPHEME_H
