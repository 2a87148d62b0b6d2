#pragma once

namespace Quarn {
struct ProvisioningOptions;
}

// Account provisioning is the one part of the console program that needs the GUI core (accounts, folders, the
// command-line set-up). It lives in a module of its own beside the program, which only provisioning mode loads:
// a sync run then neither loads the GUI libraries nor runs their start-up and exit work.

// The module's entry: restores the stored accounts and folders, sets the account of provisioning up and runs the
// event loop until the set-up ends. Returns the process exit code. printUsage writes the usage text; it is called
// when the provisioning options are incomplete.
using VorlancmdProvisionAccount = int (*)(const Quarn::ProvisioningOptions *provisioning, void (*printUsage)());

// The name under which the module exports its entry.
inline constexpr char vorlancmdProvisionAccountName[] = "vorlancmdProvisionAccount";
