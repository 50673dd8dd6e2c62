// sysrepo-standin: installs modules into the datastore stand-in's repository and imports, exports,
// reads and changes its running data. The repository is $SYSREPO_REPOSITORY_PATH (else the build's
// default), as for every client.
#include <CLI/CLI.hpp>
#include <sysrepo.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "repository.hpp"

namespace {

using ostrel::platform::sysrepo::Context;
using ostrel::platform::sysrepo::MallocText;
using ostrel::platform::sysrepo::Repository;
using ostrel::platform::sysrepo::Tree;

// The position in this array is the numeric error code, so entry 5 has to stay the name of code 5.
// A new code goes in at its own number; inserting one elsewhere shifts the names of the codes
// behind it.
constexpr const char* code_names[] = {
    "SR_ERR_OK", "SR_ERR_INVAL_ARG", "SR_ERR_LY", "SR_ERR_SYS", "SR_ERR_NO_MEMORY", "SR_ERR_NOT_FOUND",
    "SR_ERR_EXISTS", "SR_ERR_INTERNAL", "SR_ERR_UNSUPPORTED", "SR_ERR_VALIDATION_FAILED",
    "SR_ERR_OPERATION_FAILED", "SR_ERR_UNAUTHORIZED", "SR_ERR_LOCKED", "SR_ERR_TIME_OUT",
    "SR_ERR_CALLBACK_FAILED", "SR_ERR_CALLBACK_SHELVE"};

// Lets libyang print its errors and keep just the last one in store. The setting is process-wide,
// so whoever sets it last wins; that is why Session::open calls this again after connecting.
void show_libyang_errors() {
  ly_log_level(LY_LLERR);
  ly_log_options(LY_LOLOG | LY_LOSTORE_LAST);
}

// Turns a result code into the exit status: 0 for SR_ERR_OK without any output, otherwise 1 with
// one line on standard error. Code 5, for example, prints "failed: 5 (SR_ERR_NOT_FOUND)".
int report(const std::string& what, int code) {
  if (code == SR_ERR_OK) return 0;
  // The table has 16 entries, so 1 to 15 are looked up, while a negative code or 16 and above
  // prints as "unknown" instead of indexing outside it.
  const bool named = code > 0 && code < static_cast<int>(std::size(code_names));
  std::cerr << "sysrepo-standin: " << what << " failed: " << code << " (" << (named ? code_names[code] : "unknown")
            << ")\n";
  return 1;
}

// The whole content of a descriptor; SR_ERR_SYS when it cannot be read (a directory, an I/O error).
tl::expected<std::string, int> read_all(int fd) {
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    // A signal can interrupt the read before any data arrives; that is no failure of the input, so
    // the read is repeated.
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return tl::unexpected(SR_ERR_SYS);
    // A count of zero is the end of the input. An empty file therefore gives an empty string, not
    // an error.
    if (count == 0) return text;
    text.append(buffer, static_cast<std::size_t>(count));
  }
}

// The file's content, or standard input's for "-". An input that cannot be read is an error, never
// empty data: importing that would wipe the running datastore.
tl::expected<std::string, int> read_input(const std::string& file) {
  if (file == "-") return read_all(STDIN_FILENO);
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(SR_ERR_SYS);
  // The result is kept until the descriptor is closed, so a failed read releases it just as a
  // complete one does.
  auto text = read_all(fd);
  ::close(fd);
  return text;
}

// The input is read before the repository is touched, so an unreadable file neither creates nor
// locks anything. From there on each step returns at the first failure, and the running data is
// replaced only by the last one.
int import_data(const Repository& repository, const std::string& file) {
  const auto text = read_input(file);
  if (!text) return report("import of " + file, text.error());
  if (const int code = repository.ensure_exists(); code != SR_ERR_OK) return report("import", code);
  // The lock result stays in scope to the end of the function, so the schema is loaded, the data
  // parsed and the tree stored while it is held.
  const auto lock = repository.lock();
  if (!lock) return report("import", lock.error());
  const auto context = repository.load_context();
  if (!context) return report("import", context.error());
  lyd_node* tree = nullptr;
  // Strict parsing refuses nodes the schema does not know instead of dropping them, and state data
  // is refused as well. Bad JSON and invalid data both end up as SR_ERR_VALIDATION_FAILED;
  // libyang's own message tells them apart.
  if (lyd_parse_data_mem(context->get(), text->c_str(), LYD_JSON, LYD_PARSE_STRICT, LYD_VALIDATE_NO_STATE, &tree) !=
      LY_SUCCESS) {
    return report("import", SR_ERR_VALIDATION_FAILED);
  }
  // Takes over the parsed tree. It is declared after the context and so destroyed before it, which
  // libyang needs because data nodes point into the context's schema.
  const Tree owned(tree);
  return report("import", repository.store_running(owned.get()));
}

int export_data(const Repository& repository) {
  const auto context = repository.load_context();
  if (!context) return report("export", context.error());
  const auto tree = repository.load_running(context->get());
  if (!tree) return report("export", tree.error());
  char* printed = nullptr;
  // An empty datastore has no tree: printing is skipped, the pointer stays null and "{}" is
  // written below. The siblings flag is needed because top-level nodes are siblings; without it
  // just one of them would be printed.
  if (*tree && lyd_print_mem(&printed, tree->get(), LYD_JSON, LYD_PRINT_WITHSIBLINGS) != LY_SUCCESS) {
    return report("export", SR_ERR_LY);
  }
  const MallocText text(printed);
  std::cout << (text ? text.get() : "{}\n");
  return 0;
}

int install(const Repository& repository, const std::vector<std::string>& files, const std::vector<std::string>& dirs) {
  // The same order as in import_data: the repository has to exist before it is locked, and the
  // lock is held while the modules are installed.
  if (const int code = repository.ensure_exists(); code != SR_ERR_OK) return report("install", code);
  const auto lock = repository.lock();
  if (!lock) return report("install", lock.error());
  return report("install", repository.install({files.begin(), files.end()}, {dirs.begin(), dirs.end()}));
}

// The text of a value for the reader of the tool's output: every type that has a value shows it,
// decimal64, binary and bits too, which the daemon itself does not read.
std::optional<std::string> value_text(const sr_val_t& value) {
  switch (value.type) {
    case SR_BOOL_T: return value.data.bool_val ? "true" : "false";
    case SR_BINARY_T: return value.data.binary_val;
    case SR_BITS_T: return value.data.bits_val;
    case SR_ENUM_T: return value.data.enum_val;
    case SR_IDENTITYREF_T: return value.data.identityref_val;
    case SR_INSTANCEID_T: return value.data.instanceid_val;
    case SR_STRING_T: return value.data.string_val;
    // The field is a double, so std::to_string gives six decimals whatever the schema's fraction
    // digits are: 2.5 shows as "2.500000".
    case SR_DECIMAL64_T: return std::to_string(value.data.decimal64_val);
    case SR_INT8_T: return std::to_string(value.data.int8_val);
    case SR_INT16_T: return std::to_string(value.data.int16_val);
    case SR_INT32_T: return std::to_string(value.data.int32_val);
    case SR_INT64_T: return std::to_string(value.data.int64_val);
    case SR_UINT8_T: return std::to_string(value.data.uint8_val);
    case SR_UINT16_T: return std::to_string(value.data.uint16_val);
    case SR_UINT32_T: return std::to_string(value.data.uint32_val);
    case SR_UINT64_T: return std::to_string(value.data.uint64_val);
    // Types without a value, such as containers and lists, end here, and get prints their path
    // alone.
    default: return std::nullopt;
  }
}

// A session on the running datastore for one command.
class Session {
 public:
  // A failed connect returns before a session is started. Call this once and check its code before
  // using get(), which returns null until a session exists.
  int open() {
    if (const int code = sr_connect(SR_CONN_DEFAULT, &connection_); code != SR_ERR_OK) return code;
    show_libyang_errors();  // the library keeps libyang quiet; here its messages explain a failure
    return sr_session_start(connection_, SR_DS_RUNNING, &session_);
  }
  // Disconnecting also ends the sessions of the connection, so session_ needs no stop of its own.
  ~Session() { sr_disconnect(connection_); }
  sr_session_ctx_t* get() const { return session_; }

 private:
  sr_conn_ctx_t* connection_ = nullptr;
  sr_session_ctx_t* session_ = nullptr;
};

int get(const std::string& xpath) {
  Session session;
  if (const int code = session.open(); code != SR_ERR_OK) return report("connect", code);
  sr_val_t* values = nullptr;
  size_t count = 0;
  // The 0 is the timeout and selects the library's default. A successful answer with no items
  // prints nothing and still exits with 0.
  if (const int code = sr_get_items(session.get(), xpath.c_str(), 0, SR_OPER_DEFAULT, &values, &count); code != SR_ERR_OK) {
    return report("get", code);
  }
  for (size_t i = 0; i < count; ++i) {
    const auto text = value_text(values[i]);
    std::cout << values[i].xpath << (text ? " = " + *text : std::string()) << "\n";
  }
  sr_free_values(values, count);
  return 0;
}

// Stages one edit in a fresh session and then applies it, so the apply carries nothing else. The
// label in the error line shows which half failed: "set" or "delete" for staging, "apply" for the
// commit.
int change(const std::string& what, const std::string& xpath, const std::optional<std::string>& value) {
  Session session;
  if (const int code = session.open(); code != SR_ERR_OK) return report("connect", code);
  // A missing value is passed as a null pointer, not as an empty string, because nodes such as
  // containers and list entries are created without one. A delete ignores the value.
  const int staged = what == "delete" ? sr_delete_item(session.get(), xpath.c_str(), SR_EDIT_DEFAULT)
                                      : sr_set_item_str(session.get(), xpath.c_str(), value ? value->c_str() : nullptr,
                                                        nullptr, SR_EDIT_DEFAULT);
  if (staged != SR_ERR_OK) return report(what, staged);
  return report("apply", sr_apply_changes(session.get(), 0));
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Installs modules into the datastore stand-in and reads and changes its running data."};
  app.require_subcommand(1);

  std::vector<std::string> files;
  std::vector<std::string> search_dirs;
  auto* install_command = app.add_subcommand("install", "install YANG modules (and the modules they import)");
  // Each -s takes exactly one directory. Otherwise the vector option would go on collecting, and
  // in "install -s dir a.yang" it would swallow a.yang as a second directory.
  install_command->add_option("-s,--search-dir", search_dirs, "where imported modules are found")->allow_extra_args(false);
  install_command->add_option("file", files, "module files")->required();

  std::string input = "-";
  auto* import_command = app.add_subcommand("import", "replace the running data with a JSON document");
  import_command->add_option("file", input, "JSON file, - for standard input");

  auto* export_command = app.add_subcommand("export", "print the running data as JSON");

  std::string xpath;
  // Stays empty when no value is typed, which keeps "set path" apart from "set path ''".
  std::optional<std::string> value;
  auto* get_command = app.add_subcommand("get", "print the items an XPath selects");
  get_command->add_option("xpath", xpath)->required();
  auto* set_command = app.add_subcommand("set", "set an item and apply");
  set_command->add_option("xpath", xpath)->required();
  set_command->add_option("value", value);
  auto* delete_command = app.add_subcommand("delete", "delete the items of a path and apply");
  delete_command->add_option("xpath", xpath)->required();

  // On a usage error or a help request this macro returns from main with CLI11's exit code, so
  // nothing below runs.
  CLI11_PARSE(app, argc, argv);

  show_libyang_errors();
  const Repository repository(Repository::default_root());
  if (*install_command) return install(repository, files, search_dirs);
  if (*import_command) return import_data(repository, input);
  if (*export_command) return export_data(repository);
  if (*get_command) return get(xpath);
  if (*set_command) return change("set", xpath, value);
  // Exactly one subcommand is required, so delete is what remains here without a test of its own.
  return change("delete", xpath, std::nullopt);
}
