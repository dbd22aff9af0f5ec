# SPDX-License-Identifier: BSD-2-Clause
# KELVF_BUILD_GST: the GStreamer plugin, on by default in a top-level build
# where GStreamer's development files are present and link with this build's
# flags. A 32-bit build on a 64-bit machine finds the 64-bit .pc files but
# cannot link them, hence the link check rather than pkg-config alone.
find_package(PkgConfig QUIET)
set(_kelvf_gst_usable OFF)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(KELVF_GST QUIET IMPORTED_TARGET gstreamer-1.0 gstreamer-video-1.0)
  pkg_check_modules(KELVF_GST_CHECK QUIET IMPORTED_TARGET gstreamer-check-1.0)
endif()
if(KELVF_GST_FOUND AND KELVF_GST_CHECK_FOUND)
  include(CheckCSourceCompiles)
  include(CMakePushCheckState)
  cmake_push_check_state(RESET)
  set(CMAKE_REQUIRED_LIBRARIES PkgConfig::KELVF_GST PkgConfig::KELVF_GST_CHECK)
  set(CMAKE_REQUIRED_QUIET ON)
  check_c_source_compiles([[
#include <gst/check/gstharness.h>
#include <gst/video/video.h>
int main(void) { GstVideoInfo i; gst_video_info_init(&i); return gst_harness_new(0) != 0; }
]] KELVF_GST_LINKS)
  cmake_pop_check_state()
  set(_kelvf_gst_usable ${KELVF_GST_LINKS})
endif()

set(_kelvf_gst_default OFF)
if(_kelvf_gst_usable AND PROJECT_IS_TOP_LEVEL)
  set(_kelvf_gst_default ON)
endif()
option(KELVF_BUILD_GST "Build the GStreamer plugin" ${_kelvf_gst_default})
if(KELVF_BUILD_GST AND NOT _kelvf_gst_usable)
  message(FATAL_ERROR "KELVF_BUILD_GST is on, but gstreamer-1.0, gstreamer-video-1.0 and "
                      "gstreamer-check-1.0 are missing or do not link with this build's flags")
endif()
message(STATUS "GStreamer plugin: ${KELVF_BUILD_GST}")
