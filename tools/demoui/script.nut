// The demo job's UI script: one run of the launcher does one stage of the
// job, named in "demojob.json" of the launcher's folder (written by the job).
// "install" and "update" log in to the account service, ask the package
// server for the CDN configuration, bring the package description up to
// date, download what differs from it (peers, HTTP seed and CDN), check the
// files, start the game and record what it printed. "hold" checks the
// files, tells the job it is up ("ready_file") and ends once the job lets
// it go ("release_file"): the windowed run's screenshot is taken, or a
// second instance started, meanwhile. "selfupdate"
// reports the launcher's version once it is "launcher_version"; "version"
// reports it at once. "agent"
// turns background updates on for the game folder and ends; the run the
// agent starts in the background then updates the game as "update" does and
// turns them off again, which tells the agent to quit. The result
// record goes to the job's file and the launcher exits with 0, or 1 after
// the first failed step.
let dl = require("launcher.ovdownload")
let sys = require("launcher.system")
let fs = require("korvel.fs")
let json = require("json")
let http = require("korvel.http")
let aw = require("app.window")
let { setInterval, defer } = require("korvel.workcycle")

let job = json.parse_json(fs.read_text_from_file_on_disk("demojob.json"))
let folder = job.game_folder
let project = job.project
let result = {stage = job.stage, steps = [], game_output = "", error = ""}
let UNITS = ["B", "KiB", "MiB", "GiB"]

local finished = false
function finish(failed_step, why) {
  if (finished)
    return
  finished = true
  if (failed_step != null) {
    result.error = $"{failed_step}: {why}"
    print($"demo: {failed_step} failed: {why}\n")
  }
  fs.write_text_to_file(job.result_file, json.object_to_json_string(result, true))
  aw.exit(failed_step == null ? 0 : 1)
}

function step_done(name) {
  result.steps.append(name)
  print($"demo: {name} done\n")
}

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

let amount = @(status, key) "".concat(status[key], " ", UNITS[status[key + "_m"]])

function start_game() {
  let output = $"{folder}/game_output.txt"
  fs.remove_file(output)
  let started = sys.executeProcessAndWaitAsync($"{folder}/bin/demogame", $"-o \"{output}\"", folder, false,
    function(ended) {
      result.game_output = fs.file_exists(output) ? fs.read_text_from_file_on_disk(output).strip() : ""
      if (!ended || result.game_output == "")
        return finish("game", "it printed nothing")
      print($"demo: the game printed \"{result.game_output}\"\n")
      step_done("game")
      if (job.stage == "agent")
        return disable_background_updates()
      finish(null, null)
    })
  if (!started)
    finish("game", "it could not be started")
}

function check_files() {
  dl.checkFilesFast(folder, project, null,
    function(all_good) {
      if (!all_good)
        return finish("checkFilesFast", "files differ from the description")
      step_done("checkFilesFast")
      start_game()
    },
    function(broken) { print($"demo: broken files {broken.len()}\n") })
}

function download_files() {
  dl.enableContentPack(folder, project, "hd")
  dl.downloadFiles(folder, project,
    @(percent) print($"demo: download {percent}%\n"),
    @(state) null,
    function(...) {
      step_done("downloadFiles")
      check_files()
    },
    @(code) finish("downloadFiles", $"error {code} ({dl.getErrorDesc(folder, project)})"),
    @(status) print("".concat("demo: rate ", amount(status, "speed"), "/s (peers ", amount(status, "p2p"),
      "/s, HTTP ", amount(status, "http"), "/s), ", amount(status, "downloaded"), " of ", amount(status, "total"),
      ", ", status.p2p_seeds, " peers, ", status.http_seeds, " HTTP sources\n")),
    @(pack) print($"demo: content pack {pack} complete\n"))
}

function update_description() {
  dl.updateOvp(folder, project, "",
    @(percent) null,
    @(state) null,
    function() {
      print($"demo: description version {dl.getLocalGameVersion(folder, project)}\n")
      step_done("updateOvp")
      download_files()
    },
    @(code) finish("updateOvp", $"error {code}"))
}

function setup_cdn() {
  dl.overrideOvpmaster(job.service)
  dl.ovpmasterFallbackHosts(job.fallback_hosts)
  foreach (peer in job.peers)
    dl.forceAddPeer(peer.address, peer.port)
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

// Holds the launcher open after a fast check until the job lets it go: the
// windowed run's screenshot, a second instance started beside it.
function hold() {
  dl.checkFilesFast(folder, project, null,
    function(all_good) {
      if (!all_good)
        return finish("checkFilesFast", "files differ from the description")
      step_done("checkFilesFast")
      fs.write_text_to_file(job.ready_file, "ready\n")
      setInterval(0.2, function() {
        if (fs.file_exists(job.release_file)) {
          step_done("held")
          finish(null, null)
        }
      })
    },
    @(broken) null)
}

// The self-update stage: an old launcher waits until its self-updater has
// the update ready and then quits for it, as a page would once its user
// agreed; the launcher it restarts (or a later start) reports the new
// version and ends.
function report_launcher_version() {
  result.launcher_version <- sys.getLauncherVersion()
  if (job.stage == "selfupdate" && result.launcher_version != job.launcher_version) {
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

if (job.stage == "hold")
  hold()
else if (job.stage == "selfupdate" || job.stage == "version")
  report_launcher_version()
else if (job.stage == "agent" && !fs.file_exists(job.registered_file))
  enable_background_updates()
else
  login()
