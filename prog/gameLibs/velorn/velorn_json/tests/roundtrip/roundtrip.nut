// Reads the document named by the first argument, writes it back compact,
// pretty and as one zstd frame, and computes the math table of the second
// argument and the random table of the fourth; Python checks what it wrote
// (roundtrip.py). The times of the JSON steps go to stdout.
let { file } = require("io")
let json = require("json")
let { clock } = require("datetime")
let m = require("korvel.math")

let [docPath, mathPath, outDir, randomPath] = vargv

function readText(path) {
  let f = file(path, "rb")
  let text = f.readblob(f.len()).as_string()
  f.close()
  return text
}
function writeText(path, text) {
  let f = file(path, "wb")
  f.writestring(text)
  f.close()
}

let text = readText(docPath)
local t0 = clock()
let doc = json.parse_json(text)
let parseTime = clock() - t0
t0 = clock()
let compact = json.object_to_json_string(doc)
let compactTime = clock() - t0
t0 = clock()
let pretty = json.object_to_json_string(doc, true)
let prettyTime = clock() - t0
t0 = clock()
let packed = json.object_to_zstd_json(doc)
let zstdTime = clock() - t0
writeText($"{outDir}/compact.json", compact)
writeText($"{outDir}/pretty.json", pretty)
let zf = file($"{outDir}/packed.zst", "wb")
zf.writeblob(packed)
zf.close()
println($"parse {parseTime} compact {compactTime} pretty {prettyTime} zstd {zstdTime}")

// Each row: [op, a, b] with points as arrays of components.
let P3 = @(c) m.Point3(c[0], c[1], c[2])
let results = readText(mathPath).len() > 0 ? json.parse_json(readText(mathPath)).map(function(row) {
  let [op, a, b] = row
  if (op == "add") return (P3(a) + P3(b)).__getstate()
  if (op == "sub") return (P3(a) - P3(b)).__getstate()
  if (op == "scale") return (P3(a) * b).__getstate()
  if (op == "dot") return [P3(a) * P3(b)]
  if (op == "cross") return (P3(a) % P3(b)).__getstate()
  if (op == "length") return [P3(a).length()]
  if (op == "p2length") return [m.Point2(a[0], a[1]).length()]
  if (op == "color") return (m.Color4(a[0], a[1], a[2], a[3]) * m.Color4(b[0], b[1], b[2], b[3])).__getstate()
  if (op == "ipoint") return (m.IPoint3(a[0], a[1], a[2]) + m.IPoint3(b[0], b[1], b[2])).__getstate()
  throw $"unknown op {op}"
}) : []
writeText($"{outDir}/math.json", json.object_to_json_string(results))

// Each row: [function, seed or null to draw from the seed as it stands,
// arguments...]; each result: [value, seed after the call].
let rnd = require("korvel.random")
let randomResults = json.parse_json(readText(randomPath)).map(function(row) {
  if (row[1] != null)
    rnd.set_rnd_seed(row[1])
  let value = rnd[row[0]].acall([rnd].extend(row.slice(2)))
  return [value, rnd.get_rnd_seed()]
})
writeText($"{outDir}/random.json", json.object_to_json_string(randomResults))

// A block with every param type, saved in both text forms and read back by
// the engine's parser.
let DataBlock = require("DataBlock")
let blk = DataBlock()
let tm = m.TMatrix()
tm[3] = m.Point3(1.5, -2, 3)
blk.addStr("s", "text \"quoted\"")
blk.addInt("i", -7)
blk.addInt("i64", 5000000000)
blk.addReal("r", 0.1)
blk.addBool("b", true)
blk.addPoint2("p2", m.Point2(1, 2))
blk.addPoint3("p3", m.Point3(1, 2, 3))
blk.addPoint4("p4", m.Point4(1, 2, 3, 4))
blk.addParam("ip2", m.IPoint2(-1, 2))
blk.addIPoint3("ip3", m.IPoint3(1, -2, 3))
blk.addIPoint4("ip4", m.IPoint4(1, 2, -3, 4))
blk.addE3dcolor("c", m.E3DCOLOR(10, 20, 30, 40))
blk.addTm("tm", tm)
blk.addNewBlock("child").addStr("name", "kid")
foreach (save in ["saveToTextFile", "saveToTextFileCompact"]) {
  let path = $"{outDir}/{save}.blk"
  blk[save](path)
  let back = DataBlock()
  back.load(path)
  println($"blk {save} {back.isEqual(blk)} {back.paramCount()}")
}
