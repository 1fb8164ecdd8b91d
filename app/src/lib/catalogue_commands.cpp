// Placeholder bodies answering "not built" until the catalogue layer is in place. The listings get
// theirs once the record types exist.
#include "lib/catalogue_commands.hpp"

#if __has_include("db/records.hpp")
#include "db/records.hpp"
// Defined only when db/records.hpp can be found; the listing bodies at the end are compiled only
// under it, since their answer types name the record types.
#define FERRO_HAVE_RECORDS 1
#endif

namespace ferrolanth {
namespace {
// The one error text that every body below answers, whatever its arguments.
constexpr const char* kNotBuilt = "not built";
}

// Like every body below, answers the error at once without locking any AppState mutex, so nothing
// is read, changed or saved, and the parameters go unnamed.
CommandResult<void> persist(AppState&) { return std::unexpected(kNotBuilt); }
CommandResult<std::string> category_create(AppState&, const std::string&, const std::optional<std::string>&,
                                           const std::string&) {
  return std::unexpected(kNotBuilt);
}
CommandResult<void> category_rename(AppState&, const std::string&, const std::string&) {
  return std::unexpected(kNotBuilt);
}
CommandResult<void> category_delete(AppState&, const std::string&) { return std::unexpected(kNotBuilt); }
CommandResult<void> media_set_rating(AppState&, const std::string&, std::int64_t) {
  return std::unexpected(kNotBuilt);
}
CommandResult<void> media_set_favorite(AppState&, const std::string&, bool) { return std::unexpected(kNotBuilt); }
CommandResult<void> media_rename(AppState&, const std::string&, const std::string&) {
  return std::unexpected(kNotBuilt);
}
CommandResult<void> media_soft_delete(AppState&, const std::string&) { return std::unexpected(kNotBuilt); }
CommandResult<std::string> tag_get_or_create(AppState&, const std::string&) { return std::unexpected(kNotBuilt); }
CommandResult<void> media_tag_add(AppState&, const std::string&, const std::string&) {
  return std::unexpected(kNotBuilt);
}
CommandResult<void> media_tag_remove(AppState&, const std::string&, const std::string&) {
  return std::unexpected(kNotBuilt);
}

#ifdef FERRO_HAVE_RECORDS
// These listings name the record types in their answers; like the bodies above, each answers the
// error with the state untouched.
CommandResult<std::vector<CategoryWithCount>> category_list(AppState&) { return std::unexpected(kNotBuilt); }
CommandResult<std::vector<MediaWithTags>> media_list(AppState&, const std::string&) {
  return std::unexpected(kNotBuilt);
}
CommandResult<std::vector<MediaWithTags>> media_list_filtered(AppState&, const std::string&) {
  return std::unexpected(kNotBuilt);
}
CommandResult<std::vector<TagRow>> tag_list(AppState&) { return std::unexpected(kNotBuilt); }
// The limit is not read, so a negative one answers the same error as any other.
CommandResult<std::vector<AuditLogRow>> audit_log_list(AppState&, std::int64_t) {
  return std::unexpected(kNotBuilt);
}

#endif

}  // namespace ferrolanth
