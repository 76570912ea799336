x = a ?? b || c && d | e ^ f & g == h < i << j + k * l
y = -5 + ~3 + !a + typeof b + (c ? d : e)
z = a?.b?[c]?(d).$e
w = [1, 2, ...s]
v = {a = 1, "b": 2, [c] = 3, d}
u = $"x={x} y={y}"
t = @(a, b = 1, ...) a + b
