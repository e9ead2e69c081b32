// GIF output through giflib. A GIF holds at most 256 colours: the chart's own
// colours (backgrounds, grid, axes, series) get entries of their own so they
// come out exact; the shades that antialiasing makes share what is left.
#include <QFile>
#include <QHash>

#include <gif_lib.h>

#include <algorithm>
#include <limits>

#include "chart_control/kit/chart_kit.h"

namespace chartkit {

namespace {

constexpr int kMaxColours = 256;

// Weighted squared RGB distance, with green weighted most and blue least. For example, (10,20,30)
// against (12,20,27) gives 4·3 + 0·4 + 9·2 = 30. The largest possible value is 255²·9 = 585225,
// which fits in an int.
int Distance(QRgb a, QRgb b) {
  const int dr = qRed(a) - qRed(b), dg = qGreen(a) - qGreen(b), db = qBlue(a) - qBlue(b);
  return dr * dr * 3 + dg * dg * 4 + db * db * 2;
}

}  // namespace

// Returns false for a null image, or when giflib cannot make the map, open the file or write it. A
// failed write also deletes the file. Alpha is only tested for zero: every other pixel is counted
// and written as opaque.
bool WriteGif(const QImage& source, const QString& file, const std::vector<Color>& exact) {
  if (source.isNull()) return false;
  const QImage image = source.convertToFormat(QImage::Format_ARGB32);
  const int w = image.width(), h = image.height();

  QHash<QRgb, int> counts;
  bool transparent = false;
  for (int y = 0; y < h; ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < w; ++x) {
      if (qAlpha(line[x]) == 0) transparent = true;
      else ++counts[line[x] | 0xFF000000u];
    }
  }
  // A transparent pixel anywhere reserves one entry, so only 255 colours are left for the rest.
  const int room = kMaxColours - (transparent ? 1 : 0);

  std::vector<QRgb> palette;
  // When every distinct colour fits, all of them are kept exactly and no pixel is approximated.
  if (counts.size() <= room) {
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) palette.push_back(it.key());
  } else {
    // Exact colours are taken in the order given, but only those that actually occur in the image,
    // until room runs out.
    for (Color c : exact) {
      const QRgb rgb = 0xFF000000u | c;
      if (counts.contains(rgb) && static_cast<int>(palette.size()) < room) palette.push_back(rgb);
    }
    std::vector<std::pair<int, QRgb>> byCount;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
      if (std::find(palette.begin(), palette.end(), it.key()) == palette.end())
        byCount.emplace_back(it.value(), it.key());
    // Most frequent colours come first, and ties go to the lower RGB value. This makes the choice
    // independent of the hash's iteration order.
    std::sort(byCount.begin(), byCount.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    for (const auto& [count, rgb] : byCount) {
      if (static_cast<int>(palette.size()) >= room) break;
      palette.push_back(rgb);
    }
  }
  // Palette positions become the pixel indices, so sorting them makes the colour table and pixel
  // data depend only on the picture.
  std::sort(palette.begin(), palette.end());  // the same picture gives the same file

  QHash<QRgb, int> index;
  for (size_t i = 0; i < palette.size(); ++i) index.insert(palette[i], static_cast<int>(i));
  // The transparent entry sits just past the real colours. It is left black in the colour table.
  const int transparentIndex = transparent ? static_cast<int>(palette.size()) : -1;
  const int used = static_cast<int>(palette.size()) + (transparent ? 1 : 0);
  // The table size is a power of two of at least 2. For example, 3 used entries give GifBitSize(3)
  // = 2, so 4 entries; 1 used entry is raised to 2, giving 2 entries.
  const int mapSize = 1 << std::max(1, GifBitSize(std::max(2, used)));

  ColorMapObject* map = GifMakeMapObject(mapSize, nullptr);
  if (!map) return false;
  for (int i = 0; i < mapSize; ++i) {
    const QRgb rgb = i < static_cast<int>(palette.size()) ? palette[i] : 0;
    map->Colors[i] = GifColorType{static_cast<GifByteType>(qRed(rgb)), static_cast<GifByteType>(qGreen(rgb)),
                                  static_cast<GifByteType>(qBlue(rgb))};
  }

  int error = 0;
  const QByteArray path = QFile::encodeName(file);
  GifFileType* gif = EGifOpenFileName(path.constData(), false, &error);
  if (!gif) {
    GifFreeMapObject(map);
    return false;
  }
  // Transparency needs the graphics control extension, so the file version follows it.
  EGifSetGifVersion(gif, transparent);
  // Background colour index 0, with the global table carrying every colour.
  bool ok = EGifPutScreenDesc(gif, w, h, GifBitSize(mapSize), 0, map) == GIF_OK;
  if (ok && transparent) {
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
    gcb.DelayTime = 0;
    gcb.TransparentColor = transparentIndex;
    GifByteType ext[4];
    const size_t len = EGifGCBToExtension(&gcb, ext);
    ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(len), ext) == GIF_OK;
  }
  // One non-interlaced image covering the whole screen, with no local colour table.
  ok = ok && EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr) == GIF_OK;
  std::vector<GifPixelType> row(static_cast<size_t>(w));
  for (int y = 0; ok && y < h; ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < w; ++x) {
      if (qAlpha(line[x]) == 0) {
        row[x] = static_cast<GifPixelType>(transparentIndex);
        continue;
      }
      const QRgb rgb = line[x] | 0xFF000000u;
      auto it = index.constFind(rgb);
      // A colour outside the palette goes to its nearest entry by Distance. It is then added to
      // the index, so each distinct colour is searched only once.
      if (it == index.cend()) {
        int best = 0, bestDistance = std::numeric_limits<int>::max();
        for (size_t i = 0; i < palette.size(); ++i) {
          const int d = Distance(rgb, palette[i]);
          if (d < bestDistance) bestDistance = d, best = static_cast<int>(i);
        }
        it = index.insert(rgb, best);
      }
      row[x] = static_cast<GifPixelType>(it.value());
    }
    ok = EGifPutLine(gif, row.data(), w) == GIF_OK;
  }
  // The file is closed even after a failed write, which also releases the giflib handle.
  const bool closed = EGifCloseFile(gif, &error) == GIF_OK;
  GifFreeMapObject(map);
  // A half-written file is removed rather than left behind.
  if (!(ok && closed)) {
    QFile::remove(file);
    return false;
  }
  return true;
}

}  // namespace chartkit
