#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>

#include <optional>

namespace parvolan {

// The measures and text rules of file thumbnails, apart from any window so tests reach them.
namespace thumbrules {

// How many bytes of a text file its paper is made from.
constexpr int kSnippetBytes = 1536;
// How many lines a snippet keeps, and how many the paper shows.
constexpr int kSnippetLines = 18;
constexpr int kPaperLines = 9;

// The decode width of a tile of logical `size`: whole multiples of 64 device pixels, so nearby
// sizes share one decode, from 64 to 1024.
int thumbPx(double size, double devicePixelRatio);

// The side of the language badge on a code file's paper whose shorter side is `side`: a
// quarter of it, from 16 to 28; none below 40, where the badge would hide the lines.
std::optional<double> codeBadgeSize(double side);

// The size a picture of `source` is decoded at to fill a box `px` wide: within `px` wide and
// `2 * px` high, its aspect ratio kept, never enlarged. An invalid source size gives it back.
QSize decodeSize(QSize source, int px);

// The first lines of a text file from its first bytes, or none when the bytes are binary.
// A byte-order mark picks UTF-16; anything else reads as UTF-8, damaged sequences replaced so
// a file cut inside a character still reads. Line ends become "\n", tabs two spaces.
std::optional<QString> snippetOf(const QByteArray& head);

// The key a file's snippet is kept under: its path and modification time in milliseconds (0
// when not known), and its length when known (`bytes` >= 0), so a changed file is read anew.
QString snippetKey(const QString& path, qint64 modifiedMs, qint64 bytes = -1);

} // namespace thumbrules

} // namespace parvolan
