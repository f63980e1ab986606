// The PNG cluster maps of the CLI: a copy of the display's surface, whose band above the map
// (the status bar's place on screen) carries a title and a legend of the colours, and the file
// names of the pictures when several volumes run.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "screensaver/surface.h"
#include "zorbinax/records.h"

namespace zorbinax {

// map's rows from bandHeight down are kept; the band is white with the title and the legend.
std::unique_ptr<Surface> MapPicture(const Surface& map, int bandHeight, const std::string& title,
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
