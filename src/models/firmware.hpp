// Where to fetch a firmware image: the body of the firmware upload request.
#pragma once

#include <string>

#include "json/describe.hpp"
#include "models/shared_types.hpp"

namespace ostrel::models::firmware {

struct TFTPParams {
  Ipv4Address ip{};  // the TFTP server, first byte first
  std::string path;  // the image's name on that server, passed on unchanged
};

constexpr auto describe(json::Tag<TFTPParams>) {
  return json::record<TFTPParams>("TFTPParams", json::field("ip", &TFTPParams::ip),
                                  json::field("path", &TFTPParams::path));
}

}  // namespace ostrel::models::firmware
