// The launcher's page (main.html): the game's installed version, the bar
// and figures of a running download, a status line and the Play button.
// The status and the download's figures are also printed ("demo: status
// ...", "demo: progress ..."): a run without a window logs what its page
// would show, and the main job prints the last figures while a stage runs.
let sc = require("launcher.sciter")
let eb = require("eventbus")
let { format } = require("string")

let UNITS = ["B", "KiB", "MiB", "GiB", "TiB"]
let amount = @(status, key) format("%.1f %s", status[key], UNITS[status[$"{key}_m"]])

local percent = null
local transfer = null
local total = null
local onPlay = null

eb.subscribe("onPlay", function(_) {
  if (onPlay != null && sc.isEnabled("play"))
    onPlay()
})

// "42% - 107.5 MiB of 256.0 MiB - 23.4 MiB/s", as far as the figures came.
function showFigures() {
  if (percent == null)
    return
  let text = transfer == null ? $"{percent}%" : $"{percent}% - {transfer}"
  sc.setText("transfer", text)
  print($"demo: progress {text}\n")
}

return {
  // "107.5 MiB": the status table's figure `key` with its unit.
  amount = amount

  // The version of the installed description; "" when there is none.
  setVersion = @(version) sc.setText("version", version == "" ? "Not installed" : $"Installed version {version}")

  setStatus = function(text) {
    sc.setText("status", text)
    print($"demo: status {text}\n")
  }

  // A download starts: an empty bar, no figures yet.
  startDownload = function() {
    percent = 0
    transfer = null
    total = null
    sc.setStyleAttribute("bar_fill", "width", "0%")
    sc.setText("transfer", "")
  }

  // The download project's progress event: the whole percent done.
  setPercent = function(value) {
    percent = value
    sc.setStyleAttribute("bar_fill", "width", $"{value}%")
    showFigures()
  }

  // The download project's network status event.
  setTransfer = function(status) {
    total = amount(status, "total")
    transfer = "".concat(amount(status, "downloaded"), " of ", total, " - ", amount(status, "speed"), "/s")
    showFigures()
  }

  // The download is done: a full bar and what it brought, no rate.
  downloadDone = function() {
    percent = 100
    transfer = total
    sc.setStyleAttribute("bar_fill", "width", "100%")
    showFigures()
  }

  // Play enabled, `action` run by its click; null disables it.
  setPlay = function(action) {
    onPlay = action
    if (action == null)
      sc.disable("play")
    else
      sc.enable("play")
  }
}
