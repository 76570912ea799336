// Imported by name, its fields are constants in the importer's code.
let { Watched } = require("frp")
return { level = Watched(1), plain = 5 }
