// The script module "launcher.net": an asynchronous ping, the news page,
// JSON posts and two statsd metrics. Every network call returns at once; its
// result reaches the script closure later, on the main thread, through the
// script-callback queue, and not at all once the scripts shut down. Called
// on the main thread.
#pragma once

class SqModules;

void bind_launcher_net(SqModules *modules);
