import sys


class Toggle:
    def __init__(self, state):
        self.state = state

    def value(self):
        return self.state

    def activate(self):
        self.state = not self.state
        return self


class NthToggle(Toggle):
    def __init__(self, state, count_max):
        super().__init__(state)
        self.count_max = count_max
        self.counter = 0

    def activate(self):
        self.counter += 1
        if self.counter >= self.count_max:
            self.state = not self.state
            self.counter = 0
        return self


def text(b):
    return "true" if b else "false"


n = int(sys.argv[1]) if len(sys.argv) > 1 else 1000000
toggle = Toggle(True)
val = True
for i in range(n):
    val = toggle.activate().value()
print(f"toggle: {text(val)}")

ntoggle = NthToggle(True, 3)
flips = 0
for i in range(n):
    if ntoggle.activate().value():
        flips += 1
print(f"nth toggle: {text(ntoggle.value())} {flips}")
