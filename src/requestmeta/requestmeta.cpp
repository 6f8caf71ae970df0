/*
 * Builds the headers that identify a request's client, version and command, and holds the list
 * they are set on. WithEnvOverrides merges given values with the environment, Headers turns the
 * result into trimmed pairs, and Apply puts those on a HeaderList. The list is a plain vector
 * searched from the front with sameName, so it keeps insertion order and can hold a name more than
 * once through Add.
 */
#include "requestmeta/requestmeta.h"

#include <algorithm>

#include "cli/command.h"
#include "support/env.h"
#include "support/unicode.h"

namespace tessvar::requestmeta {

namespace {

// Folds ASCII letters only, whatever the locale. The size test must come first, as std::equal
// reads as many characters of `b` as `a` has.
bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

std::string envTrimmed(const char* name) { return support::TrimmedCopy(support::EnvValue(name)); }

}  // namespace

std::map<std::string, std::string> Headers(const Metadata& md) {
  std::map<std::string, std::string> out;
  std::string client = support::TrimmedCopy(md.Client);
  out.emplace(std::string(kHeaderClient), client.empty() ? std::string(kDefaultClient) : std::move(client));
  for (const auto& [name, value] :
       {std::pair{kHeaderClientVersion, &md.ClientVersion}, std::pair{kHeaderCommand, &md.Command}}) {
    std::string v = support::TrimmedCopy(*value);
    // A blank value yields no header at all, so Apply leaves any earlier entry of that name in the
    // list.
    if (!v.empty()) out.emplace(std::string(name), std::move(v));
  }
  return out;
}

void HeaderList::Set(std::string_view name, std::string value) {
  // The new entry goes to the end, not to the old one's place. `name` must not point into this
  // list, because Del erases entries before the name is copied.
  Del(name);
  entries_.emplace_back(std::string(name), std::move(value));
}

void HeaderList::Add(std::string name, std::string value) { entries_.emplace_back(std::move(name), std::move(value)); }

std::string HeaderList::Get(std::string_view name) const {
  for (const auto& [k, v] : entries_)
    if (sameName(k, name)) return v;
  return {};
}

bool HeaderList::Has(std::string_view name) const {
  return std::any_of(entries_.begin(), entries_.end(), [&](const auto& e) { return sameName(e.first, name); });
}

void HeaderList::Del(std::string_view name) {
  entries_.erase(
      std::remove_if(entries_.begin(), entries_.end(), [&](const auto& e) { return sameName(e.first, name); }),
      entries_.end());
}

void Apply(HeaderList& headers, const Metadata& md) {
  for (auto& [name, value] : Headers(md)) headers.Set(name, value);
}

Metadata WithEnvOverrides(std::string client, std::string clientVersion, std::string command) {
  Metadata m{std::move(client), std::move(clientVersion), std::move(command)};
  if (std::string c = envTrimmed("ORVELLE_REQUEST_CLIENT"); !c.empty()) {
    m.Client = c;
    // The given version belongs to the replaced client. The version override is read afterwards,
    // so it survives this clearing.
    m.ClientVersion.clear();
  }
  if (std::string v = envTrimmed("ORVELLE_REQUEST_CLIENT_VERSION"); !v.empty()) m.ClientVersion = v;
  if (std::string c = envTrimmed("ORVELLE_REQUEST_COMMAND"); !c.empty()) m.Command = c;
  return m;
}

std::string CommandPath(const cli::Command& cmd) {
  std::vector<std::string> names;
  // Stops at the command without a parent, which leaves the root's name out: root, "a", "b" gives
  // "a.b".
  for (const cli::Command* c = &cmd; c->Parent() != nullptr; c = c->Parent()) names.push_back(c->Name());
  std::reverse(names.begin(), names.end());
  return support::Join(names, ".");
}

}  // namespace tessvar::requestmeta
