// The demo UI's script: the launcher page (page.nut) over the game folder,
// driven by the launcher's own modules.
//
// Run by the main job, one run of the launcher does one stage of the job,
// named in "demojob.json" of the launcher's folder (written by the job).
// "install" and "update" log in to the account service, ask the package
// server for the CDN configuration, bring the package description up to
// date, download what differs from it (peers, HTTP seed and CDN), check the
// files and start the game, or enable Play for the user to start it
// ("play": "button"), and record what it printed. "hold" checks the files,
// tells the job it is up ("ready_file") and ends once the job lets it go
// ("release_file"): a second instance is started meanwhile, or a
// self-update refused. "selfupdate"
// reports the launcher's version once it is "launcher_version"; "version"
// reports it at once. "agent" turns background updates on for the game
// folder and ends; the run the agent starts in the background then updates
// the game as "update" does and turns them off again, which tells the agent
// to quit. The result record goes to the job's file and the launcher exits
// with 0, or 1 after the first failed step.
//
// Without the job's file (scripts/demo.sh) the page shows the game folder
// "game" beside the launcher: installed and checked, Play starts it;
// otherwise it says why it is not installed.
let dl = require("launcher.ovdownload")
let sys = require("launcher.system")
let fs = require("korvel.fs")
let json = require("json")
let http = require("korvel.http")
let aw = require("app.window")
let eb = require("eventbus")
let { setInterval, defer } = require("korvel.workcycle")
let page = require("page.nut")

let PROJECT = "demogame"
let jobFile = $"{sys.getGameDir()}/demojob.json"
let job = fs.file_exists(jobFile) ? json.parse_json(fs.read_text_from_file_on_disk(jobFile)) : null
let folder = job?.game_folder ?? sys.makeFullPath(sys.getGameDir(), "game")
let project = job?.project ?? PROJECT
let result = {stage = job?.stage ?? "", steps = [], game_output = "", error = ""}

local finished = false
function finish(failed_step, why) {
  if (finished)
    return
  finished = true
  if (failed_step != null) {
    result.error = $"{failed_step}: {why}"
    print($"demo: {failed_step} failed: {why}\n")
    page.setStatus($"Stopped: {why}")
  }
  fs.write_text_to_file(job.result_file, json.object_to_json_string(result, true))
  aw.exit(failed_step == null ? 0 : 1)
}

function step_done(name) {
  result.steps.append(name)
  print($"demo: {name} done\n")
}

eb.subscribe("onClose", function(_) {
  if (job == null)
    return aw.exit(0)
  finish("window", "closed by the user")
})

// The launcher's own agent functions: the target file names the game folder
// and this launcher, and the agent is installed and started.
function enable_background_updates() {
  sys.enableBgUpdate(true, folder, project, "", "English", function(ok) {
    if (!ok)
      return finish("enableBgUpdate", "no target file was written")
    step_done("enableBgUpdate")
    fs.write_text_to_file(job.registered_file, "registered\n")
    finish(null, null)
  })
}

// The last target removed: the agent is told to quit.
function disable_background_updates() {
  sys.enableBgUpdate(false, folder, "", "", "", function(ok) {
    if (!ok)
      return finish("enableBgUpdate", "the target could not be removed")
    step_done("disableBgUpdate")
    finish(null, null)
  })
}

// Starts the game; `ended` gets the line it printed ("" when it printed
// nothing or could not be started).
function play(ended) {
  let output = $"{folder}/game_output.txt"
  fs.remove_file(output)
  page.setPlay(null)
  page.setStatus("Playing")
  let started = sys.executeProcessAndWaitAsync($"{folder}/bin/demogame", $"-o \"{output}\"", folder, false,
    function(done) {
      let printed = done && fs.file_exists(output) ? fs.read_text_from_file_on_disk(output).strip() : ""
      page.setStatus(printed == "" ? "The game printed nothing" : $"The game printed \"{printed}\"")
      ended(printed)
    })
  if (!started)
    ended("")
}

// Play stays enabled for another start once the game ended.
local offer_play = null
offer_play = @() page.setPlay(@() play(@(_) offer_play()))

function game_ended(printed) {
  result.game_output = printed
  if (printed == "")
    return finish("game", "it printed nothing")
  print($"demo: the game printed \"{printed}\"\n")
  step_done("game")
  if (job.stage == "agent")
    return disable_background_updates()
  finish(null, null)
}

// Installed and checked: the job starts the game itself, or its user does.
function ready_to_play() {
  page.setVersion(dl.getLocalGameVersion(folder, project))
  page.setStatus("Ready to play")
  if (job?.play == "button")
    page.setPlay(@() play(game_ended))
  else
    play(game_ended)
}

function check_files(then) {
  page.setStatus("Checking the files")
  dl.checkFilesFast(folder, project, null,
    function(all_good) {
      if (!all_good)
        return finish("checkFilesFast", "files differ from the description")
      step_done("checkFilesFast")
      then()
    },
    function(broken) { print($"demo: broken files {broken.len()}\n") })
}

function download_files(installed) {
  let version = dl.getLocalGameVersion(folder, project)
  page.setStatus(installed == "" ? $"Installing version {version}" : $"Updating to version {version}")
  page.startDownload()
  dl.enableContentPack(folder, project, "hd")
  dl.downloadFiles(folder, project,
    @(percent) page.setPercent(percent),
    @(state) null,
    function(...) {
      page.downloadDone()
      step_done("downloadFiles")
      check_files(ready_to_play)
    },
    @(code) finish("downloadFiles", $"error {code} ({dl.getErrorDesc(folder, project)})"),
    function(status) {
      page.setTransfer(status)
      print("".concat("demo: rate ", page.amount(status, "speed"), "/s (peers ", page.amount(status, "p2p"),
        "/s, HTTP ", page.amount(status, "http"), "/s), ", status.p2p_seeds, " peers, ", status.http_seeds,
        " HTTP sources\n"))
    },
    @(pack) print($"demo: content pack {pack} complete\n"))
}

function update_description() {
  let installed = dl.getLocalGameVersion(folder, project)
  page.setStatus("Looking for the newest version")
  dl.updateOvp(folder, project, "",
    @(percent) null,
    @(state) null,
    function() {
      print($"demo: description version {dl.getLocalGameVersion(folder, project)}\n")
      step_done("updateOvp")
      download_files(installed)
    },
    @(code) finish("updateOvp", $"error {code}"))
}

function setup_cdn() {
  dl.overrideOvpmaster(job.service)
  dl.ovpmasterFallbackHosts(job.fallback_hosts)
  foreach (peer in job.peers)
    dl.forceAddPeer(peer.address, peer.port)
  page.setStatus("Asking the package server for the download sources")
  let asked = dl.setupCDN("demo", project, "", function(config) {
    let seeds = config.keys().filter(@(k) k.startswith("http_seed_")).len()
    print($"demo: CDN configuration with {seeds} HTTP seeds\n")
    step_done("setupCDN")
    update_description()
    return config
  })
  if (!asked)
    finish("setupCDN", "the request could not be sent")
}

function login() {
  // The password comes from a file the job made; it is never printed.
  let password = fs.read_text_from_file_on_disk(job.password_file).strip()
  page.setStatus("Logging in")
  http.httpRequest({url = $"{job.account_service}/login.php", method = "POST", userAgent = "ovmira2 lib demo",
    headers = {["X-Client-Id"] = "demo"}, data = {login = job.login, password = password, client = "demo"},
    callback = function(response) {
      let answer = response.status == http.HTTP_SUCCESS ? json.parse_json(response.body.as_string()) : null
      if (answer?.status != "OK")
        return finish("login", $"answer {answer?.status} (HTTP {response.http_code})")
      step_done("login")
      setup_cdn()
    }})
}

// Holds the launcher open after a fast check until the job lets it go: a
// second instance started beside it, a self-update refused meanwhile.
function hold() {
  check_files(function() {
    page.setStatus("Ready to play")
    offer_play()
    fs.write_text_to_file(job.ready_file, "ready\n")
    setInterval(0.2, function() {
      if (fs.file_exists(job.release_file)) {
        step_done("held")
        finish(null, null)
      }
    })
  })
}

// The self-update stage: an old launcher waits until its self-updater has
// the update ready and then quits for it, as a page would once its user
// agreed; the launcher it restarts (or a later start) reports the new
// version and ends.
function report_launcher_version() {
  result.launcher_version <- sys.getLauncherVersion()
  if (job.stage == "selfupdate" && result.launcher_version != job.launcher_version) {
    page.setStatus($"Launcher {result.launcher_version}: waiting for its update")
    print($"demo: launcher {result.launcher_version}, waiting for its self-updater\n")
    setInterval(0.2, function() {
      if (dl.launcherHasUpdate()) {
        print("demo: the update is ready, the launcher quits for it\n")
        aw.exitToUpdateLauncher()
      }
    })
    return
  }
  step_done("launcher version")
  // From the main loop: an exit asked for while the script loads is lost.
  defer(@() finish(null, null))
}

// scripts/demo.sh: no services to install from; an installed game is
// checked and can be played.
function show_game_folder() {
  if (!dl.ovpExist(folder, project))
    return page.setStatus($"Not installed: no game in {folder}, and no package server is set up to install it "
      + "from (./scripts/main.sh runs the demo's services on 127.0.0.1)")
  page.setStatus("Checking the files")
  dl.checkFilesFast(folder, project, null,
    function(all_good) {
      if (!all_good)
        return page.setStatus("Files differ from the description: the game needs a repair")
      page.setStatus("Ready to play")
      offer_play()
    },
    @(broken) null)
}

page.setVersion(dl.getLocalGameVersion(folder, project))
if (job == null)
  show_game_folder()
else if (job.stage == "hold")
  hold()
else if (job.stage == "selfupdate" || job.stage == "version")
  report_launcher_version()
else if (job.stage == "agent" && !fs.file_exists(job.registered_file))
  enable_background_updates()
else
  login()
