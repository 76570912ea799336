// The script module "launcher.vendors": whether a store client (Steam, the
// Epic Games launcher) started the launcher, Steam's application id, the
// Epic user's token, and the Epic product identifiers the scripts give for
// the Epic integration. Main thread only.
#pragma once

class SqModules;

void bind_launcher_vendors(SqModules *modules);
