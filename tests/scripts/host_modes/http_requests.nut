// Run with --async --ca-bundle CA: fetches JSON over HTTPS with httpFetch,
// downloads a large file with progress events, aborts one request and
// outlives a server that goes down mid-transfer. Arguments: the JSON URL,
// the large file's URL, its size, where to download it, a slow URL, and a
// URL on a server that dies in the middle of the body.
let { httpFetch, httpRequest, httpDownload, httpAbort, HTTP_SUCCESS, HTTP_FAILED, HTTP_ABORTED } = require("korvel.http")
let eb = require("eventbus")
let [jsonUrl, bigUrl, bigSize, target, slowUrl, dyingUrl] = vargv

let results = {}
let expected = ["fetch", "download", "abort", "dying", "after"]
function done(what, text) {
  results[what] <- text
  if (results.len() < expected.len())
    return
  foreach (w in expected)
    println($"{w}: {results[w]}")
}

async function fetchJson() {
  let r = await httpFetch({url = jsonUrl, method = "GET"})
  let ok = r.status == HTTP_SUCCESS && r.http_code == 200
  done("fetch", $"{ok} {r.body.as_string()} headers {r?.headers != null}")
}
fetchJson()

local progressEvents = 0
local lastProgress = 0
eb.subscribe("big.progress", function(p) {
  progressEvents++
  lastProgress = p.downloaded
})
eb.subscribe("big.done", function(p) {
  let ok = p.status == HTTP_SUCCESS && p.http_code == 200 && p.id == "big"
  done("download", $"{ok} all bytes {p.downloaded == bigSize.tointeger()} progress events {progressEvents > 1}")
})
httpDownload({url = bigUrl, filepath = target, doneEventId = "big.done", progressEventId = "big.progress",
  id = "big", updatePeriodMs = 0})

let slow = httpRequest({url = slowUrl, method = "GET",
  callback = @(r) done("abort", $"{r.status == HTTP_ABORTED}")})
httpAbort(slow)

eb.subscribe("dying.done", function(r) {
  done("dying", $"{r.status == HTTP_FAILED} context {r.context}")
  // The server is gone now: a new request fails cleanly too.
  httpRequest({url = dyingUrl, method = "GET", callback = @(r2) done("after", $"{r2.status == HTTP_FAILED}")})
})
httpRequest({url = dyingUrl, method = "GET", respEventId = "dying.done", context = "ctx-1"})
