// The lines the file and UTF-8 benchmarks read: ordinary ASCII lines, and mixed lines whose words
// mix accented Latin, Greek, CJK and emoji with plain ASCII, as French, German, Greek or Japanese
// text does (60 to 80 bytes, a third of them outside ASCII).
#pragma once

#include <cstddef>
#include <string>

namespace vorlax::bench {

inline std::string ascii_line(size_t i) {
    return std::to_string(i) + ": a line of ordinary length, like most text files\n";
}

// Line i of the mixed text: the four languages in turn.
inline std::string mixed_line(size_t i) {
    static const char* const words[] = {
        "le café de la gare ouvre à sept heures, déjà plein",
        "die Brücke über den Fluss ist für Fußgänger gesperrt",
        "το πρωί ο καιρός ήταν καλός, then the rain came",
        "東京の天気は晴れです 🙂 see you at the station",
    };
    return std::to_string(i) + ": " + words[i % 4] + "\n";
}

}  // namespace vorlax::bench
