// The page digest's records: the page's basic information, one record per
// card (kind, name, dataset, placement, zone fields with number formats),
// and what the page's selectors filter.
#pragma once

#include "support/json.h"

namespace tessvar::biparser {

// "name", "pgId", "description", "pgType", "parentDirId", "ctime", "utime"
// (null when missing), "uniformResourceType" when the page has it, and
// "dirPathFormatted" when the page has a directory path.
support::Json GetBasicInfo(const support::Json& page);

// One record per card object of the page's "cards" list, in page order; an
// empty list without one.
support::Json GetCards(const support::Json& page);

// Adds to selector records their "filterConfig", "filterTargets" and
// "hasAutoLink", and to chart records the "interactions" of the selectors
// that filter them. `cards` is the list GetCards gave; `rawCards` the page's
// "cards" list (anything else counts as empty).
void EnrichCardsWithFilterInteractions(support::Json& cards, const support::Json& rawCards);

// The number-format record of a zone-field object; null when it has none.
support::Json extractNumberFormat(const support::Json& zoneField);

}  // namespace tessvar::biparser
