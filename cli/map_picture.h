// The PNG cluster maps of the CLI: the display's map below a white band with a title (what the
// picture shows and its key figures) and a legend of the colours that can occur on the volume,
// wrapped onto as many rows as the width needs; and the file names of the pictures when several
// volumes run.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "screensaver/surface.h"
#include "zorbinax/records.h"

namespace zorbinax {

struct MapCaption {
  std::vector<std::string> Title;  // one line each
  bool HasMftZone = false;         // the MFT zone colour occurs (NTFS) and is in the legend
};

// The height of the display surface for a picture of width x height whose map lies below
// marginHeight rows: the picture adds what the band needs beyond that margin, so that it comes
// out at the size asked for (taller only when even the band would not fit, or when a title
// wraps onto more lines than one of the usual length).
// text: the renderer the picture will be drawn with (null: none), which the title is wrapped for.
int MapSurfaceHeight(int width, int height, int marginHeight, TextRenderer* text);

// The title of a picture: what it shows ("disk.img (C:)"), when ("finished"), the action (-a's
// number, 1 to 11, with its name), then the key figures of the context.
std::vector<std::string> MapTitle(const std::string& what, const std::string& when, int action,
                                  const DefragContext& context);

// The title's lines wrapped at blanks (a word longer than a line is cut) so that each one fits
// across a picture of this width.
// Measured with this renderer; null: for an upper bound of digits' and small letters' widths.
std::vector<std::string> WrapTitle(const std::vector<std::string>& title, int width,
                                   TextRenderer* text);

// map's rows from marginHeight down are kept below the band, whose title is wrapped to the
// width.
std::unique_ptr<Surface> MapPicture(const Surface& map, int marginHeight, const MapCaption& caption,
                                    TextRenderer* text);

// A file-name part for a volume: "C" for C:, "C-mnt-data" for C:\mnt\data.
std::string VolumeLabel(const ZChar* volumeRoot);

// "map.png" with "C" gives "map-C.png".
std::string NameWithVolume(const std::string& base, const std::string& volume);

// Names pictures FILE while one volume ran, FILE-<volume> once several do: when a second
// volume appears, the pictures already written for the first are renamed.
class MapFileNames {
 public:
  // The path for this volume's picture of base; a rename that failed is described in *error.
  std::string FileFor(const std::string& base, const std::string& volume, std::string* error);

 private:
  std::vector<std::string> volumes_;     // in the order they first appeared
  std::vector<std::string> plainFiles_;  // bases written for volumes_[0] under their plain name
};

}  // namespace zorbinax
