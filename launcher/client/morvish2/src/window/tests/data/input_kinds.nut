// Logs every page event of input_kinds.html as the scripts receive it.
let on = @(event, fn) eb.subscribe(event, @(_) fn())
on("onLogin", @() ::log.append($"login {sc.getValue("login")}"))
on("onAgree", @() ::log.append($"agree {sc.isChecked("agree")}"))
on("onChannel", @() ::log.append($"channel {sc.getValue("channel")}"))
on("onCardEnter", @() ::log.append("enter card"))
on("onCardLeave", @() ::log.append("leave card"))
on("onBarUp", @() ::log.append("bar up"))
on("onPlay", @() ::log.append("play"))
