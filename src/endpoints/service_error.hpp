// The error of the device-service handlers, answered as its plain text: 400 for a firmware upgrade that
// did not take place, 500 for a reboot that could not be given.
#pragma once

#include <string>
#include <variant>

#include "configuring/native/service_error.hpp"
#include "http/response.hpp"

namespace ostrel::endpoints::service_endpoints {

class ServiceError {
 public:
  // "failed to upload file: {}", status 400.
  struct UploadFailed {
    std::string text;
    bool operator==(const UploadFailed&) const = default;
  };
  // "failed to reboot: {}", status 500.
  struct RebootFailed {
    std::string text;
    bool operator==(const RebootFailed&) const = default;
  };
  using Variant = std::variant<UploadFailed, RebootFailed>;

  // Implicit: every variant is a ServiceError.
  template <typename Alternative>
    requires std::is_constructible_v<Variant, Alternative&&>
  ServiceError(Alternative&& alternative) : variant_(std::forward<Alternative>(alternative)) {}

  // A reboot failure carries the backend error's display text; an upgrade failure only its reason.
  [[nodiscard]] static ServiceError from(const configuring::native::service::NativeServiceError& error);

  [[nodiscard]] const Variant& variant() const { return variant_; }
  [[nodiscard]] std::string text() const;
  [[nodiscard]] unsigned status() const;
  [[nodiscard]] http::Response response() const;

  bool operator==(const ServiceError&) const = default;

 private:
  Variant variant_;
};

}  // namespace ostrel::endpoints::service_endpoints
