/*
 * Builds the page digest's records out of a raw page object. GetBasicInfo and GetCards each read
 * the page on their own; GetCards first works out from the page's "meta" where the cards sit, then
 * writes one record per card. EnrichCardsWithFilterInteractions comes last, because it matches
 * finished records to raw cards by id and takes the displayed card names from those records. Input
 * that is missing or of the wrong type leads to null, an empty value or a key left out, so the
 * readers test each level before going deeper.
 */
#include "biparser/page.h"

#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::biparser {

using support::Json;

namespace {

// {"h","w","x","y"} of a layout entry, null for the missing ones.
Json position(const Json& entry) {
  Json p = Json::object();
  for (const char* key : {"h", "w", "x", "y"}) {
    const Json* v = support::JsonMember(entry, key);
    p[key] = v != nullptr ? *v : Json();
  }
  return p;
}

// Joins the names under "origin" in list order. Entries without a name are dropped, so "A", "" and
// "B" give "A / B". An empty result tells GetBasicInfo to leave the path out.
std::string formatPagePath(const Json* paths) {
  if (paths == nullptr || !paths->is_object()) return "";
  const Json* origin = support::JsonListMember(*paths, "origin");
  if (origin == nullptr) return "";
  std::vector<std::string> names;
  for (const Json& e : *origin) {
    if (std::string n = support::JsonTextMember(e, "name"); !n.empty()) names.push_back(n);
  }
  return support::Join(names, " / ");
}

// The ids of the tab and panel containers, which are never card positions.
std::set<std::string> pageLayoutComponentIDs(const Json& meta) {
  std::set<std::string> ids;
  const Json* tabs = support::JsonObjectMember(meta, "tabMap");
  if (tabs == nullptr) return ids;
  for (auto it = tabs->begin(); it != tabs->end(); ++it) {
    // The keys of "tabMap" are themselves container ids, so a key is taken even when its value
    // turns out not to be an object.
    if (!it.key().empty()) ids.insert(it.key());
    if (!it.value().is_object()) continue;
    if (const Json* panels = support::JsonListMember(it.value(), "panelList")) {
      for (const Json& p : *panels) {
        if (std::string i = support::JsonTextMember(p, "i"); !i.empty()) ids.insert(i);
      }
    }
  }
  return ids;
}

// Where a page puts its cards: positions by card id, and the id sets of the filter and backlog
// areas. any() lets GetCards tell a card missing from a known arrangement from a page that gives
// no arrangement at all.
struct Placement {
  std::map<std::string, Json> layout;
  std::set<std::string> filter, backlog;
  bool any() const { return !layout.empty() || !filter.empty() || !backlog.empty(); }
};

// Adds the ids of one "meta" list to the set. An entry may be a plain string or an object; in an
// object "i" wins and "cdId" is read only when "i" is empty.
void collectIDs(const Json& meta, std::string_view key, std::set<std::string>& into) {
  const Json* list = support::JsonListMember(meta, key);
  if (list == nullptr) return;
  for (const Json& e : *list) {
    std::string id;
    if (e.is_string()) {
      id = e.get<std::string>();
    } else if (e.is_object()) {
      id = support::JsonTextMember(e, "i");
      if (id.empty()) id = support::JsonTextMember(e, "cdId");
    }
    if (!id.empty()) into.insert(id);
  }
}

// Reads the top-level layout first and the panels' layouts after it, so a card found in both ends
// up with the position from the panel. Without "meta" the result is empty and any() is false.
Placement pageCardPlacementInfo(const Json& page) {
  Placement p;
  const Json* meta = support::JsonObjectMember(page, "meta");
  if (meta == nullptr) return p;
  const std::set<std::string> containers = pageLayoutComponentIDs(*meta);
  auto record = [&](const Json* list) {
    if (list == nullptr) return;
    for (const Json& e : *list) {
      if (!e.is_object()) continue;
      std::string id = support::JsonTextMember(e, "i");
      // Containers appear in the same layout lists as cards. Their ids have to be collected before
      // the first call of this lambda, or tabs and panels would be recorded as cards.
      if (id.empty() || containers.count(id) != 0) continue;
      // Assignment overwrites, so the last entry for an id decides its position. The order of the
      // record calls below therefore matters.
      p.layout[id] = position(e);
    }
  };
  record(support::JsonListMember(*meta, "layout"));
  // Tabs in ascending order of their ids, so that a card in two tabs always
  // takes the position of the same one.
  if (const Json* tabs = support::JsonObjectMember(*meta, "tabMap")) {
    for (const Json& tab : *tabs) {
      if (!tab.is_object()) continue;
      const Json* panels = support::JsonListMember(tab, "panelList");
      if (panels == nullptr) continue;
      for (const Json& panel : *panels) {
        if (panel.is_object()) record(support::JsonListMember(panel, "layout"));
      }
    }
  }
  // An id may land in these sets as well as in the layout map; nothing is removed here. GetCards
  // settles such overlaps by the order of its checks.
  collectIDs(*meta, "filterLayout", p.filter);
  collectIDs(*meta, "backlogLayout", p.backlog);
  return p;
}

// Zones read from a chart, in the order in which their fields appear in a card record. Fields
// under another zone key are not reported.
constexpr const char* kChartZones[] = {"row",    "column", "metric",  "metric_additional", "colorBy",
                                       "sizeBy", "split",  "tooltip", "filters",           "sorting"};

}  // namespace

// Builds the specifier from the format type, then adds the unit or divisor, suffix and prefix. For
// example NUMBER with a thousands separator and 2 decimal places gives ",.2f", and CURRENCY with
// the same settings gives "$,.2f".
Json extractNumberFormat(const Json& zoneField) {
  const Json* fieldFormat = support::JsonObjectMember(zoneField, "fieldFormat");
  const Json* source = fieldFormat != nullptr ? support::JsonObjectMember(*fieldFormat, "numberFormat") : nullptr;
  if (source == nullptr || source->empty()) return nullptr;
  const std::string formatType = support::JsonTextMember(*source, "formatType");
  const Json* suffix = support::JsonMember(*source, "suffix");
  const bool hasSuffix = suffix != nullptr && !suffix->is_null();
  // A suffix alone is enough for a record, which then has an empty specifier. With neither a type
  // nor a suffix the result is null, even if a prefix or a unit is set.
  if (formatType.empty() && !hasSuffix) return nullptr;
  const Json* places = support::JsonMember(*source, "decimalPlaces");
  // Missing or non-numeric places count as 0, which makes the base ".0f".
  const int64_t decimals = places != nullptr && places->is_number() ? support::TruncToInt64(places->get<double>()) : 0;
  const std::string sep = support::JsonBoolMember(*source, "useThousandsSeparator").value_or(false) ? "," : "";
  const std::string base = sep + "." + std::to_string(decimals) + "f";

  Json r = Json::object();
  if (formatType == "NUMBER") {
    r["specifier"] = base;
  } else if (formatType == "CURRENCY") {
    r["specifier"] = "$" + base;
  } else if (formatType == "PERCENTAGE") {
    // Percentages end in "%" in place of "f", so the base can't be reused: 1 decimal place with a
    // separator gives ",.1%", and 0 without one gives ".0%".
    r["specifier"] = sep + (decimals != 0 ? "." + std::to_string(decimals) : std::string(".0")) + "%";
  } else if (formatType == "ADVANCED") {
    const std::string custom = support::JsonTextMember(*source, "customFormat");
    // A custom format is taken as it stands; the separator and decimal places read above have no
    // effect on this type.
    r["specifier"] = custom.empty() ? ",.2f" : custom;
  } else {
    // Reached for an unknown type and also for an empty one that got this far through its suffix.
    r["specifier"] = "";
  }
  // Divisors of the known units, matched by exact spelling, which is why "k" and "K" both have an
  // entry.
  static const std::map<std::string, int64_t> kUnits = {
      {"k", 1000}, {"K", 1000}, {"M", 1000000}, {"万", 10000}, {"亿", 100000000}};
  const std::string unit = support::JsonTextMember(*source, "prefixUnit");
  // A known unit fixes the divisor, and the source's own "divideDataBy" is read only without one.
  // Unit "M" next to a "divideDataBy" of 1000 therefore gives 1000000. A unit outside the table is
  // not copied to the record.
  if (auto it = kUnits.find(unit); it != kUnits.end()) {
    r["prefixUnit"] = unit;
    r["divideDataBy"] = it->second;
  } else if (const Json* divide = support::JsonMember(*source, "divideDataBy");
             divide != nullptr && divide->is_number()) {
    r["divideDataBy"] = support::TruncToInt64(divide->get<double>());
  }
  // The suffix is copied as the value it is, even an empty text, whereas a prefix must be a
  // non-empty text to be kept.
  if (hasSuffix) r["suffix"] = *suffix;
  if (std::string prefix = support::JsonTextMember(*source, "prefix"); !prefix.empty()) r["prefix"] = prefix;
  return r;
}

Json GetBasicInfo(const Json& page) {
  Json info = Json::object();
  for (const char* key : {"name", "pgId", "description", "pgType", "parentDirId", "ctime", "utime"}) {
    const Json* v = support::JsonMember(page, key);
    info[key] = v != nullptr ? *v : Json();
  }
  // Unlike the keys above, this one stays absent when the page lacks it, and so does the formatted
  // path below. Readers of the record have to test for both.
  if (const Json* v = support::JsonMember(page, "uniformResourceType")) info["uniformResourceType"] = *v;
  if (std::string path = formatPagePath(support::JsonMember(page, "pgPaths")); !path.empty()) {
    info["dirPathFormatted"] = path;
  }
  return info;
}

// Prepares two lookups, datasets by "dsId" and placements by card id, before walking the cards, so
// that each card needs only map searches. The records hold copies and don't depend on the page
// afterwards.
Json GetCards(const Json& page) {
  Json records = Json::array();
  const Json* cards = support::JsonListMember(page, "cards");
  if (cards == nullptr) return records;
  std::map<std::string, const Json*> datasets;
  if (const Json* infos = support::JsonListMember(page, "dsInfos")) {
    for (const Json& d : *infos) {
      // Stores pointers into the page instead of copies, which holds because the page is const and
      // outlives this call. For a repeated "dsId" the last entry wins.
      if (std::string id = support::JsonTextMember(d, "dsId"); !id.empty()) datasets[id] = &d;
    }
  }
  const Placement placement = pageCardPlacementInfo(page);
  for (const Json& card : *cards) {
    if (!card.is_object()) continue;
    Json r = Json::object();
    const Json* content = support::JsonObjectMember(card, "content");
    // Static, so that the reference below has an object to bind to when a card has no content; the
    // reads that follow then find nothing and need no null tests.
    static const Json kEmpty = Json::object();
    const Json& c = content != nullptr ? *content : kEmpty;

    const std::string cdType = support::JsonTextMember(card, "cdType");
    const std::string chartType = support::JsonTextMember(c, "chartType");
    // A SELECTOR keeps its card type whatever its content says. For other cards the chart type
    // comes first, so cdType "CHART" with chartType "BAR" is recorded as "BAR" and the original
    // kind can no longer be read from the record.
    r["type"] = cdType == "SELECTOR" ? cdType : (!chartType.empty() ? chartType : cdType);
    const std::string contentText = support::JsonTextMember(c, "text");
    r["name"] = !contentText.empty() ? contentText : support::JsonTextMember(card, "name");
    const Json* id = support::JsonMember(card, "cdId");
    // The id is passed on in its original form, null when missing; the placement lookup further
    // down uses its text form instead.
    r["id"] = id != nullptr ? *id : Json();
    const Json* description = support::JsonMember(card, "description");
    r["description"] = description != nullptr ? *description : Json();
    const Json* info = support::JsonMember(card, "datasetInfo");
    r["datasetInfo"] = info != nullptr ? *info : Json();
    // An explicit null counts the same as a missing "datasetInfo" and leads to the page's dataset
    // list. If the id isn't listed there, the field stays null.
    if (r["datasetInfo"].is_null()) {
      if (std::string dsId = support::JsonTextMember(card, "dsId"); !dsId.empty()) {
        auto it = datasets.find(dsId);
        r["datasetInfo"] = it != datasets.end() ? *it->second : Json();
      }
    }

    const std::string cardID = support::JsonTextMember(card, "cdId");
    // The first match wins: page layout, filter area, backlog, then the layout held by the card
    // itself. "unknown" is used only when the page places something but not this card; if the page
    // gives no placements, the key is left out.
    if (auto it = placement.layout.find(cardID); it != placement.layout.end()) {
      r["placement"] = "layout";
      r["layout"] = it->second;
    } else if (placement.filter.count(cardID) != 0) {
      r["placement"] = "filter";
    } else if (placement.backlog.count(cardID) != 0) {
      r["placement"] = "backlog";
    } else if (const Json* own = support::JsonObjectMember(card, "layout")) {
      r["placement"] = "layout";
      r["layout"] = position(*own);
    } else if (placement.any()) {
      r["placement"] = "unknown";
    }

    Json zones = Json::array();
    const Json* meta = support::JsonObjectMember(c, "meta");
    const Json* chartMain = meta != nullptr ? support::JsonObjectMember(*meta, "chartMain") : nullptr;
    const Json* zoneData = chartMain != nullptr ? support::JsonObjectMember(*chartMain, "zoneData") : nullptr;
    if (zoneData != nullptr) {
      // Fields of all zones go into one flat list, so the record doesn't say which zone a field
      // came from.
      for (const char* zone : kChartZones) {
        const Json* fields = support::JsonListMember(*zoneData, zone);
        if (fields == nullptr) continue;
        for (const Json& f : *fields) {
          if (!f.is_object()) continue;
          Json zf = Json::object();
          zf["name"] = support::JsonTextMember(f, "alias") + " " + support::JsonTextMember(f, "name");
          if (Json nf = extractNumberFormat(f); !nf.is_null()) zf["numberFormat"] = std::move(nf);
          zones.push_back(std::move(zf));
        }
      }
    }
    // Cards without chart zones, or with empty ones, get no "zones" key rather than an empty list.
    if (!zones.empty()) r["zones"] = std::move(zones);
    records.push_back(std::move(r));
  }
  return records;
}

namespace {

using NameIndex = std::map<std::string, std::string>;

// An id that isn't indexed and a card whose name is empty both read "Unknown", so the interaction
// records never show a blank name.
std::string indexedName(const NameIndex& names, const std::string& id) {
  auto it = names.find(id);
  return it == names.end() || it->second.empty() ? "Unknown" : it->second;
}

// Null unless both "settings" and "asFilter" are objects. The callers also use this as the test
// for whether a card has filter settings.
const Json* asFilterOf(const Json& raw) {
  const Json* settings = support::JsonObjectMember(raw, "settings");
  return settings != nullptr ? support::JsonObjectMember(*settings, "asFilter") : nullptr;
}

// The result refers either into `raw` or to a static empty object, so callers can read members
// without a null test but must keep `raw` alive.
const Json& contentOf(const Json& raw) {
  static const Json kEmpty = Json::object();
  const Json* c = support::JsonObjectMember(raw, "content");
  return c != nullptr ? *c : kEmpty;
}

// Keeps the order and drops numbers, nulls and empty strings without converting them. A null
// pointer or a value that isn't a list gives an empty result.
std::vector<std::string> nonEmptyTexts(const Json* list) {
  std::vector<std::string> out;
  if (list == nullptr || !list->is_array()) return out;
  for (const Json& v : *list) {
    if (v.is_string() && !v.get_ref<const std::string&>().empty()) out.push_back(v.get<std::string>());
  }
  return out;
}

// The default of a selector: its type and values; an empty type when there
// is none.
std::pair<std::string, std::vector<std::string>> selectorDefaultSummary(const Json& content) {
  // Three shapes are understood: an object with a type and values, a plain list, and a single text
  // that names an option.
  const Json* def = support::JsonMember(content, "defaultValue");
  if (def == nullptr) return {};
  if (def->is_object()) {
    std::string type = support::JsonTextMember(*def, "valueType");
    std::vector<std::string> values = nonEmptyTexts(support::JsonMember(*def, "displayValue"));
    // Display texts are preferred; the stored values are used only when no display text is usable.
    if (values.empty()) values = nonEmptyTexts(support::JsonMember(*def, "value"));
    // Values without a type are treated as fixed ones. A type without values is kept and returned
    // with an empty list.
    if (type.empty() && !values.empty()) type = "FIXED_VALUE";
    if (type.empty()) return {};
    return {type, values};
  }
  if (def->is_array()) {
    std::vector<std::string> values = nonEmptyTexts(def);
    if (values.empty()) return {};
    return {"FIXED_VALUE", values};
  }
  if (def->is_string() && !def->get_ref<const std::string&>().empty()) {
    // The text is looked up among the options by name to show what it stands for: "m" with option
    // values "a" and "b" becomes "m (a ~ b)". If no option of that name has usable values, the
    // bare name is returned.
    const std::string macro = def->get<std::string>();
    if (const Json* options = support::JsonListMember(content, "options")) {
      for (const Json& o : *options) {
        if (!o.is_object() || support::JsonTextMember(o, "name") != macro) continue;
        std::vector<std::string> values = nonEmptyTexts(support::JsonMember(o, "value"));
        // Goes on searching, since a later option of the same name may still have values.
        if (values.empty()) continue;
        return {"TIME_MACRO", {macro + " (" + support::Join(values, " ~ ") + ")"}};
      }
    }
    return {"TIME_MACRO", {macro}};
  }
  return {};
}

// Calls `visit` with the source field name and each target object of the
// selector's column mappings, in order.
template <typename Visit>
void forEachMappingTarget(const Json& asFilter, Visit visit) {
  const Json* mappings = support::JsonListMember(asFilter, "columnMappings");
  if (mappings == nullptr) return;
  for (const Json& m : *mappings) {
    if (!m.is_object()) continue;
    const Json* sourceField = support::JsonObjectMember(m, "sourceField");
    // A mapping without a source field is still visited, with an empty source name.
    const std::string sourceName =
        sourceField != nullptr ? support::JsonTextMember(*sourceField, "name") : std::string();
    const Json* targetFields = support::JsonListMember(m, "targetFields");
    if (targetFields == nullptr) continue;
    for (const Json& t : *targetFields) {
      if (t.is_object()) visit(sourceName, t);
    }
  }
}

// Writes "filterConfig" in any case, but "filterTargets" and "hasAutoLink" only when there is
// something to say. The caller must have checked that the card has filter settings.
void enrichSelectorCard(Json& record, const Json& raw, const std::string& kind, const NameIndex& names) {
  const Json& content = contentOf(raw);
  const Json* source = support::JsonObjectMember(content, "source");
  Json fields = Json::array();
  if (source != nullptr) {
    // The card kind decides where the fields come from: a TREE_SELECTOR has a list in "fieldSeq",
    // a SELECTOR a single "field".
    if (kind == "TREE_SELECTOR") {
      if (const Json* seq = support::JsonListMember(*source, "fieldSeq")) {
        for (const Json& f : *seq) {
          if (std::string n = support::JsonTextMember(f, "name"); !n.empty()) fields.push_back(n);
        }
      }
    } else if (const Json* field = support::JsonObjectMember(*source, "field")) {
      if (std::string n = support::JsonTextMember(*field, "name"); !n.empty()) fields.push_back(n);
    }
  }
  Json config = Json::object();
  const Json* display = support::JsonObjectMember(content, "display");
  // The widget type follows the content's "selectorType", not the card kind used for the fields
  // above, so the two can differ.
  if (support::JsonTextMember(content, "selectorType") == "TREE") {
    config["type"] = "tree";
  } else if (display != nullptr && support::JsonTextMember(*display, "type") == "SearchList") {
    config["type"] = "list";
  } else {
    config["type"] = "dropdown";
  }
  config["multiSelect"] = support::JsonBoolMember(content, "multiSelect").value_or(false);
  config["fields"] = std::move(fields);
  auto [defaultType, defaultValues] = selectorDefaultSummary(content);
  if (!defaultType.empty()) {
    config["defaultType"] = defaultType;
    config["defaultValues"] = defaultValues;
  }
  record["filterConfig"] = std::move(config);

  // Dereferenced without a test, because EnrichCardsWithFilterInteractions calls this function
  // only when asFilterOf gave a non-null result.
  const Json& asFilter = *asFilterOf(raw);
  Json targets = Json::array();
  forEachMappingTarget(asFilter, [&](const std::string& sourceName, const Json& t) {
    const std::string cdId = support::JsonTextMember(t, "cdId");
    targets.push_back(Json{{"cdId", cdId},
                           {"name", indexedName(names, cdId)},
                           {"sourceField", sourceName},
                           {"targetField", support::JsonTextMember(t, "name")}});
  });
  if (!targets.empty()) record["filterTargets"] = std::move(targets);
  const Json* autoLink = support::JsonObjectMember(asFilter, "autoLink");
  if (autoLink != nullptr && support::JsonBoolMember(*autoLink, "enabled").value_or(false))
    record["hasAutoLink"] = true;
}

// Describes a selector on a SUB_DATE field, for example "SUB_DATE, granularity=MONTH,
// parentField=day, default=a...". Other field types, or a missing granularity, give an empty text,
// and the chart's mapping then gets no hint.
std::string extractSelectorFieldHint(const Json& raw) {
  const Json& content = contentOf(raw);
  const Json* source = support::JsonObjectMember(content, "source");
  const Json* field = source != nullptr ? support::JsonObjectMember(*source, "field") : nullptr;
  if (field == nullptr || support::JsonTextMember(*field, "fdType") != "SUB_DATE") return "";
  const std::string granularity = support::JsonTextMember(*field, "granularity");
  if (granularity.empty()) return "";
  std::string hint = "SUB_DATE, granularity=" + granularity;
  if (std::string parent = support::JsonTextMember(*field, "parentFdName"); !parent.empty())
    hint += ", parentField=" + parent;
  if (const Json* def = support::JsonObjectMember(content, "defaultValue")) {
    const Json* display = support::JsonMember(*def, "displayValue");
    // Any non-empty display list is chosen here, before its entries are checked;
    // selectorDefaultSummary decides by the usable texts instead.
    const bool useDisplay = display != nullptr && display->is_array() && !display->empty();
    std::vector<std::string> values = nonEmptyTexts(useDisplay ? display : support::JsonMember(*def, "value"));
    if (!values.empty()) {
      hint += ", default=" + values[0];
      // Only the first default is shown, and the dots mark that there are more.
      if (values.size() > 1) hint += "...";
    }
  }
  return hint;
}

// Searches the raw cards for selectors that act on this chart, which makes the work grow with
// charts times cards. The interactions follow the order of the raw cards and, within one selector,
// that of its mappings.
void enrichChartInteractions(Json& record, const std::string& chartID, const Json& rawCards, const NameIndex& names) {
  Json interactions = Json::array();
  for (const Json& raw : rawCards) {
    if (!raw.is_object() || support::JsonTextMember(raw, "cdType") != "SELECTOR") continue;
    const Json* asFilter = asFilterOf(raw);
    if (asFilter == nullptr) continue;
    const Json* targetIDs = support::JsonListMember(*asFilter, "targetCdIds");
    bool targeted = false;
    if (targetIDs != nullptr) {
      for (const Json& t : *targetIDs) targeted = targeted || (t.is_string() && t.get<std::string>() == chartID);
    }
    // The chart has to be listed in "targetCdIds" and also be the target of a column mapping;
    // either one alone adds no interaction.
    if (!targeted) continue;
    const std::string hint = extractSelectorFieldHint(raw);
    const std::string sourceID = support::JsonTextMember(raw, "cdId");
    forEachMappingTarget(*asFilter, [&](const std::string& sourceName, const Json& t) {
      if (support::JsonTextMember(t, "cdId") != chartID) return;
      Json mapping = {{"sourceField", sourceName}, {"targetField", support::JsonTextMember(t, "name")}};
      if (!hint.empty()) mapping["hint"] = hint;
      // Each matching column mapping yields its own interaction, so a selector with two mappings
      // to this chart appears twice. Json::array keeps "mappings" a list although it holds one
      // element.
      interactions.push_back(Json{{"sourceCardName", indexedName(names, sourceID)},
                                  {"listenTo", {{"sourceId", sourceID}, {"on", "selection"}}},
                                  {"effect", {{"type", "filter"}, {"mappings", Json::array({mapping})}}}});
    });
  }
  if (!interactions.empty()) record["interactions"] = std::move(interactions);
}

}  // namespace

// Changes the records in place. A record that isn't an object, or whose id matches no raw card, is
// left as it is, and so are records of other card kinds.
void EnrichCardsWithFilterInteractions(Json& cards, const Json& rawCards) {
  if (!cards.is_array()) return;
  static const Json kNoCards = Json::array();
  const Json& raws = rawCards.is_array() ? rawCards : kNoCards;
  std::map<std::string, const Json*> byID;
  for (const Json& raw : raws) {
    // Only cards with a string id are indexed, and a repeated id refers to the last such card. The
    // pointers stay valid because the raw cards are not modified.
    if (const std::string* id = support::JsonStringMember(raw, "cdId")) byID[*id] = &raw;
  }
  NameIndex names;
  // All names are gathered before the first record is enriched, since a selector may target a card
  // that comes later in the list.
  for (const Json& r : cards) names[support::JsonTextMember(r, "id")] = support::JsonTextMember(r, "name");
  for (Json& record : cards) {
    if (!record.is_object()) continue;
    const std::string id = support::JsonTextMember(record, "id");
    auto it = byID.find(id);
    if (it == byID.end()) continue;
    const Json& raw = *it->second;
    // The kind is read from the raw card because GetCards may have put the chart type into the
    // record's "type".
    const std::string kind = support::JsonTextMember(raw, "cdType");
    if ((kind == "SELECTOR" || kind == "TREE_SELECTOR") && asFilterOf(raw) != nullptr) {
      enrichSelectorCard(record, raw, kind, names);
    }
    if (kind == "CHART") enrichChartInteractions(record, id, raws, names);
  }
}

}  // namespace tessvar::biparser
