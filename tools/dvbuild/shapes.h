// Collision shapes for the game data: a sphere list written as a ".shp" archive member.
#pragma once
#include <string>
#include <vector>
#include "bike/shape.h"
#include "tools/dvbuild/builder.h"

// Writes the spheres (centres in the part's or object's own coordinates) as the archive
// member name, e.g. "haybale.shp", through the game's own writer, so the game reads back
// exactly these spheres as "@haybale.shp". 1 on success.
int build_shape(const BuildContext& ctx, const std::string& name, const std::vector<ShapeSphere>& spheres);
