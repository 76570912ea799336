let json = require("json")
let doc = json.parse_json("{\"b\": [1, 2.5, \"x\"], \"a\": {\"n\": null, \"t\": true}}")
println(json.object_to_json_string(doc))
println(json.object_to_json_string(doc, true))
let packed = json.object_to_zstd_json(doc)
println(json.object_to_json_string(json.parse_json_from_zstd_stream(packed)))
let loop = {}
loop.self <- loop
try {
  json.object_to_json_string(loop)
} catch (e) {
  println(e)
}
