// What the camera itself says it saw: the kind of place (SCEN, its scene
// classifier) and faces looking into the lens (FACE boxes).
//
//   scene       GoPro  in a sentence
//   snow        SNOW   through snow
//   vegetation  VEGE   through greenery
//   urban       URBA   through town
//   water       WATR   by water
//   beach       BEAC   along the beach
//   indoor      INDO   indoors
//
// The classifier gives every class a probability at every sample (they add
// up to 1). A class is a stretch's scene when it is over kSceneMinProbability
// at kSceneMinShare of the stretch's samples or more: the camera was sure of
// it for a good part of the time. A camera that is never sure names none
// (the HERO's classifier often is not).
//
// A face to the camera is a face box at least kFaceMinWidth of the
// picture's width held for kFaceMinSec or more; the camera missing the face
// for up to kFaceGapSec does not end it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "telemetry/gpmf_sensors.hpp"

namespace zelko {

inline constexpr double kSceneMinProbability = 0.5;
inline constexpr double kSceneMinShare = 1.0 / 3.0;

inline constexpr double kFaceMinWidth = 0.08;
inline constexpr double kFaceMinSec = 1.5;
inline constexpr double kFaceGapSec = 0.5;

// The scene name of a GoPro class ("SNOW" -> "snow"); empty for another.
std::string_view scene_name(std::string_view fourcc);

// The scenes of the samples from `start` to `end` seconds (the whole clip
// by default), the most held first.
std::vector<std::string> dominant_scenes(const std::vector<SceneSample>& samples, double start = -1e300,
                                         double end = 1e300);

// Scene names as words for a sentence: "through snow and greenery",
// "through town and by water", "indoors"; empty when none is known. At
// most the first three names count.
std::string scene_phrase(const std::vector<std::string>& names);

struct FaceHold {
  double start = 0;  // seconds
  double end = 0;
  double x = 0.5, y = 0.5;  // the face's mean centre, 0-1 of the picture
};

// The faces held to the camera, in time order.
std::vector<FaceHold> faces_to_camera(const std::vector<FaceSample>& samples);

}  // namespace zelko
