#include "http/socket_bio.hpp"

namespace ostrel::http {
namespace {

int read_noting_drain(BIO* bio, char* out, int size) {
  static const auto socket_read = BIO_meth_get_read(BIO_s_socket());
  const int result = socket_read(bio, out, size);
  // Only a read that would block: one that came back short may have left the end of the input (a FIN
  // or a reset that came with the data), which makes no edge of its own.
  *static_cast<bool*>(BIO_get_app_data(bio)) = result < 0 && BIO_should_retry(bio) != 0;
  return result;
}

// The socket BIO's own functions but for the read; made once, kept for the process's life as the
// library keeps its own methods.
const BIO_METHOD* noting_method() {
  static BIO_METHOD* const method = [] {
    const BIO_METHOD* socket = BIO_s_socket();
    BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "socket");
    if (made == nullptr) return made;
    const bool set = BIO_meth_set_read(made, read_noting_drain) == 1 &&
                     BIO_meth_set_write(made, BIO_meth_get_write(socket)) == 1 &&
                     BIO_meth_set_puts(made, BIO_meth_get_puts(socket)) == 1 &&
                     BIO_meth_set_ctrl(made, BIO_meth_get_ctrl(socket)) == 1 &&
                     BIO_meth_set_create(made, BIO_meth_get_create(socket)) == 1 &&
                     BIO_meth_set_destroy(made, BIO_meth_get_destroy(socket)) == 1;
    if (!set) {
      BIO_meth_free(made);
      return static_cast<BIO_METHOD*>(nullptr);
    }
    return made;
  }();
  return method;
}

}  // namespace

BIO* new_socket_bio(int fd, bool* drained) {
  const BIO_METHOD* method = noting_method();
  BIO* bio = method == nullptr ? nullptr : BIO_new(method);
  if (bio == nullptr) return nullptr;
  BIO_set_fd(bio, fd, BIO_NOCLOSE);
  if (BIO_set_app_data(bio, drained) != 1) {
    BIO_free(bio);
    return nullptr;
  }
  return bio;
}

}  // namespace ostrel::http
