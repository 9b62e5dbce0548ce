// What the plug-in and its add-ons read in a host's working folder, for the configuration
// check: "vorlyn.ini" (the plug-in's own sections, the DNS list, recipient verification and
// sharing add-ons'), the host's MERCURY.INI and the files it names, "daemon.ini" and
// "smtpspam.sig". Each section's keys come from the table that reads them.
//
// This is the one place where a new section of these files is made known to the check: a
// reader with a table of its own gives it a function that lists its keys (as
// settings::OwnSettingsSections, dravix::DravixConfigKeys) and adds one AddSection line
// here, or AddSectionFamily for a family of sections such as [List:NAME], and an
// AddValueCheck for the values it refuses.
#ifndef VORLYN_HOSTKIT_PLUGIN_CATALOG_H_
#define VORLYN_HOSTKIT_PLUGIN_CATALOG_H_

#include "hostkit/config_check.h"

namespace vorlyn::hostkit {

void AddPluginSettings(SettingsCatalog* catalog);

}  // namespace vorlyn::hostkit

#endif  // VORLYN_HOSTKIT_PLUGIN_CATALOG_H_
