#include "endpoints/service_error.hpp"

#include <fmt/format.h>

#include "overloaded.hpp"

namespace ostrel::endpoints::service_endpoints {

using configuring::native::service::NativeServiceError;

ServiceError ServiceError::from(const NativeServiceError& error) {
  return std::visit(Overloaded{
                        [&error](const NativeServiceError::RebootCommandFailed&) -> ServiceError {
                          return RebootFailed{error.text()};
                        },
                        [&error](const NativeServiceError::NegotiationFailed&) -> ServiceError {
                          return RebootFailed{error.text()};
                        },
                        [](const NativeServiceError::FirmwareUpdateFailed& failed) -> ServiceError {
                          return UploadFailed{failed.reason};
                        },
                        [&error](const NativeServiceError::UpgradeRunning&) -> ServiceError {
                          return RebootFailed{error.text()};
                        },
                    },
                    error.variant());
}

std::string ServiceError::text() const {
  return std::visit(Overloaded{
                        [](const UploadFailed& error) { return fmt::format("failed to upload file: {}", error.text); },
                        [](const RebootFailed& error) { return fmt::format("failed to reboot: {}", error.text); },
                    },
                    variant_);
}

unsigned ServiceError::status() const { return std::holds_alternative<UploadFailed>(variant_) ? 400 : 500; }

http::Response ServiceError::response() const { return http::Response::text(status(), text()); }

}  // namespace ostrel::endpoints::service_endpoints
