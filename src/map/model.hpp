#pragma once
// The whole map model: maps, layers and groups as the engine works on them in
// memory, with their settings and the model's list filters. A file that uses
// only a part includes that part: the camera (map/camera.hpp), small map
// settings (map/map_settings.hpp), editing settings (map/editing.hpp), view
// settings (map/view_settings.hpp), time (map/time.hpp), layers and groups
// (map/layer.hpp), the map (map/map.hpp), the list filters
// (map/model_filters.hpp).
#include "map/camera.hpp"
#include "map/editing.hpp"
#include "map/layer.hpp"
#include "map/map.hpp"
#include "map/map_settings.hpp"
#include "map/model_filters.hpp"
#include "map/time.hpp"
#include "map/view_settings.hpp"
