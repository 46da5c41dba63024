// What lumohost says about itself: the text of --help and of --version.
#pragma once

#include <string>

namespace lumo::host {

// The options as OptionTable() describes them (the configuration file under --config),
// then the signals and the exit status.
std::string UsageText();

// "lumohost VERSION", then the version of libmicrohttpd in use and the versions of
// libtiff and libvips that the image library and the converter were built with.
std::string VersionText();

}  // namespace lumo::host
