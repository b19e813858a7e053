// The page of the web view: the HTML, its script and its style, as fixed texts.
//
// The script draws the round table as SVG from the states of the event stream. It writes text
// only through textContent, from its own words and from numbers it has checked to be numbers:
// whatever a damaged table holds, nothing of it becomes markup on the page.
#include "watch/watch.h"

namespace {

// The script finds its places by the ids here: connection, flashes, drawing, seats, counts and
// events. Within the svg the order matters, since later elements paint over earlier ones: flashes
// comes first, so its bands and rings lie under the seats. It is a group of its own because
// drawState empties drawing with every state, which would cut a running flash short. The script
// tag stands last in the body, so the elements exist when connect runs. The viewBox puts the
// script's centre, 400 and 360, in the middle. data-version counts the states this page has drawn,
// not the server's version.
const char* const kPage = R"page(<!DOCTYPE html>
<html lang="de">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Symposium: die Tafel</title>
<link rel="stylesheet" href="/table.css">
</head>
<body data-version="0" data-applied-at="0">
<header>
<h1>Symposium: die Tafel</h1>
<p id="connection" data-state="connecting">verbinde ...</p>
</header>
<main>
<svg id="table" viewBox="0 0 800 720" role="img" aria-label="Der runde Tisch der Philosophen">
<g id="flashes"></g>
<g id="drawing"></g>
</svg>
<section id="side">
<h2>Pl&auml;tze</h2>
<table id="seats">
<thead><tr><th>Platz</th><th>Status</th><th>Mahlzeiten</th><th>Hunger</th><th>l&auml;ngster</th></tr></thead>
<tbody></tbody>
</table>
<h2>Ereignisse</h2>
<ul id="counts"></ul>
<ol id="events"></ol>
<p class="legend"><span class="key thinking"></span>denkt <span class="key hungry"></span>hungrig
<span class="key eating"></span>isst <span class="key empty"></span>leer
<span class="key unreadable"></span>unlesbar</p>
</section>
</main>
<script src="/table.js"></script>
</body>
</html>
)page";

// The drawing's width is the smallest of three bounds, the last being the free height times the
// viewBox ratio 800 to 720. In a window of 1200 by 832 pixels with a 16 pixel font they are 800,
// 600 and 800, so it is 600 wide and 540 high. Three things must agree with the script: the
// legend's key colours with seatColours, the data-state values of the connection line, and the
// flash, whose 6 runs of 0.5 s fill the 3000 ms of flashMillis. A fill set here overrides a fill
// attribute: drawTable can redden the dinner line because .centre sets none.
const char* const kStyle =
    R"style(body { font-family: sans-serif; margin: 1em; background: #fafafa; color: #222; }
header { display: flex; align-items: baseline; gap: 2em; }
h1 { font-size: 1.6em; margin: 0 0 0.5em 0; }
h2 { font-size: 1.2em; margin: 0.8em 0 0.3em 0; }
main { display: flex; flex-wrap: wrap; gap: 2em; align-items: flex-start; }
/* The drawing fits the window in both directions, and leaves room beside it for the seats. */
#table { flex: 0 1 auto; width: min(800px, 50vw, calc((100vh - 7em) * 800 / 720)); height: auto; }
#side { flex: 1 1 20em; max-width: 40em; }
#counts { margin: 0; padding-left: 1.2em; }
#connection[data-state="open"] { color: #2a7d2a; }
#connection[data-state="closed"], #connection[data-state="connecting"] { color: #b03030; }
table { border-collapse: collapse; }
th, td { padding: 0.2em 0.4em; text-align: right; border-bottom: 1px solid #ddd; }
th:nth-child(2), td:nth-child(2) { text-align: left; }
#events { font-size: 0.9em; padding-left: 2em; }
#events li.ongoing { font-weight: bold; color: #b03030; }
.key { display: inline-block; width: 0.9em; height: 0.9em; margin: 0 0.2em 0 0.8em; vertical-align: middle; }
.key.thinking { background: #5b8fd6; } .key.hungry { background: #f0a030; }
.key.eating { background: #3aa33a; } .key.empty { background: #d0d0d0; }
.key.unreadable { background: #d03030; }
svg text { font-family: sans-serif; text-anchor: middle; dominant-baseline: middle; }
.seat-name { font-size: 17px; font-weight: bold; }
.seat-words { font-size: 16px; }
.seat-numbers { font-size: 13px; }
.centre { font-size: 18px; }
.warning { font-size: 17px; fill: #b03030; font-weight: bold; }
.flash { animation: flash 0.5s ease-in-out 6 alternate; }
@keyframes flash { from { opacity: 1; } to { opacity: 0.15; } }
)style";

const char* const kScript = R"script("use strict";
// The round table, drawn from the states of the watch's event stream.

const svgNs = "http://www.w3.org/2000/svg";
const centre = { x: 400, y: 360 };
const seatRing = 250, seatRadius = 64, tableRadius = 165;
const flashMillis = 3000;

const statusNames = { "-1": "empty", "0": "thinking", "1": "hungry", "2": "eating" };
const statusWords = { "-1": "leer", "0": "denkt", "1": "hungrig", "2": "isst" };
const seatColours = { empty: "#d0d0d0", thinking: "#5b8fd6", hungry: "#f0a030",
                      eating: "#3aa33a", unreadable: "#d03030", unknown: "#d03030" };
const dinnerWords = { "-1": "kein Diner", "0": "offen", "1": "geschlossen f\u00fcr Neue",
                      "2": "endet" };
const eventWords = ["Nachbarn essen zugleich", "Ende \u00fcberschrieben",
                    "Sperre lange unver\u00e4ndert", "Verhungert",
                    "Sperre angehalten (Labor oder Debugger)"];
const eventKinds = ["neighbours-eating", "ending-overwritten", "lock-unchanged", "starvation",
                    "lock-held-in-stop"];

let received = 0;         // performance.now() when the shown state arrived
let runningTimes = [];    // text nodes whose times go on: [node, ms at arrival, prefix]
let knownCounts = null;   // the event counts of the state before

// ---- Numbers and words ----

function isWhole(value) { return typeof value === "number" && Number.isInteger(value); }
function number(value) { return isWhole(value) ? String(value) : "?"; }
function seconds(ms) {
  return isWhole(ms) ? (ms / 1000).toFixed(1).replace(".", ",") + "\u00a0s" : "?";
}
// An event's duration: a few ms matter here, so short ones in ms.
function duration(ms) {
  if (!isWhole(ms)) return "?";
  return ms < 1000 ? String(ms) + "\u00a0ms" : seconds(ms);
}
function statusName(value) {
  if (!isWhole(value)) return "unreadable";
  return statusNames[String(value)] || "unknown";
}
function statusText(value) {
  if (!isWhole(value)) return "unlesbar";
  return statusWords[String(value)] || "? (" + number(value) + ")";
}
function dinnerText(value) {
  if (!isWhole(value)) return "?";
  return dinnerWords[String(value)] || "unbekannt (" + number(value) + ")";
}
function lockName(lock) {
  if (lock.value === 0) return "free";
  return lock.value === 1 ? "held" : "unknown";
}
function holderText(holder) {
  if (!isWhole(holder)) return "?";
  return holder === -1 ? "Neuank\u00f6mmling" : "Platz " + number(holder);
}
function lockText(lock) {
  if (lock.value === 0) {
    return isWhole(lock.holder) && lock.holder >= 0 ? "frei (zuletzt Platz " + number(lock.holder) + ")"
                                                    : "frei";
  }
  if (lock.value === 1) return "gesperrt von " + holderText(lock.holder);
  return isWhole(lock.value) ? "unbekannt (" + number(lock.value) + ")" : "unlesbar";
}
function eventText(event) {
  const words = eventWords[event.kind] || "?";
  const seats = Array.isArray(event.seats) ? event.seats.filter(isWhole) : [];
  let where = "";
  if (event.kind === 0 && seats.length === 2) where = ": Pl\u00e4tze " + seats[0] + " und " + seats[1];
  if (event.kind === 1) where = event.byNewcomer ? ": von einem Neuank\u00f6mmling"
                                                 : seats.length ? ": von Platz " + seats[0] : "";
  if (event.kind === 2) where = event.byNewcomer ? ": gehalten von einem Neuank\u00f6mmling"
                                                 : seats.length ? ": gehalten von Platz " + seats[0] : "";
  if (event.kind === 3 && seats.length) where = ": Platz " + seats[0] +
      " hungrig, w\u00e4hrend jeder Nachbar zweimal zu essen begann";
  if (event.kind === 4) where = (event.byNewcomer ? ": gehalten von einem Neuank\u00f6mmling"
                                 : seats.length ? ": gehalten von Platz " + seats[0] : "") +
      (isWhole(event.process) ? ", Prozess " + event.process : "");
  return words + where;
}

// What does not fit in the file, in one line: a torn or foreign line while a philosopher
// rewrites the file, or a damaged table.
function damageText(damage) {
  if (typeof damage !== "object" || damage === null) return "";
  const found = [];
  if (isWhole(damage.missingLine) && damage.missingLine > 0) {
    found.push("Zeile " + number(damage.missingLine) + " fehlt");
  }
  if (isWhole(damage.unreadable) && damage.unreadable > 0) {
    found.push(number(damage.unreadable) + " Zeile(n) unlesbar");
  }
  if (isWhole(damage.deviating) && damage.deviating > 0) {
    found.push(number(damage.deviating) + " Zeile(n) vom Format abweichend");
  }
  if (isWhole(damage.invalid) && damage.invalid > 0) {
    found.push(number(damage.invalid) + " Wert(e) ung\u00fcltig");
  }
  if (damage.sizeWrong === true) found.push("Gr\u00f6\u00dfe passt nicht zur Zahl");
  if (damage.tooManySeats === true) found.push("mehr als f\u00fcnf Pl\u00e4tze");
  return found.length ? "Tafel-Datei: " + found.join(", ") : "";
}

// ---- Drawing ----

function element(parent, name, attributes, text) {
  const node = document.createElementNS(svgNs, name);
  for (const key in attributes) node.setAttribute(key, String(attributes[key]));
  if (text !== undefined) node.textContent = text;
  parent.appendChild(node);
  return node;
}
function at(angle, radius) {
  return { x: centre.x + radius * Math.cos(angle), y: centre.y + radius * Math.sin(angle) };
}
function seatAngle(seat, count) { return -Math.PI / 2 + (2 * Math.PI * seat) / count; }
function running(node, ms, prefix) {
  runningTimes.push([node, isWhole(ms) ? ms : null, prefix]);
  node.textContent = prefix + seconds(ms);
}

function drawSeat(layer, seat, state, count) {
  const name = statusName(state.status);
  const place = at(seatAngle(seat, count), seatRing);
  const group = element(layer, "g", { id: "seat-" + seat, class: "seat", "data-status": name });
  element(group, "circle", { cx: place.x, cy: place.y, r: seatRadius, fill: seatColours[name],
                             stroke: "#333", "stroke-width": 2 });
  element(group, "text", { x: place.x, y: place.y - 30, class: "seat-name" }, "Platz " + seat);
  element(group, "text", { x: place.x, y: place.y - 10, class: "seat-words" },
          statusText(state.status));
  element(group, "text", { x: place.x, y: place.y + 12, class: "seat-numbers" },
          "Mahlzeiten " + number(state.meals));
  const hunger = element(group, "text", { x: place.x, y: place.y + 32, class: "seat-numbers" });
  if (state.status === 1) running(hunger, state.hungryMs, "Hunger ");
  else hunger.textContent = "l\u00e4ngster " + seconds(state.longestMs);
}

// Fork k lies between seat k and seat k+1; a seat that eats holds both of its forks. Which
// neighbours eat together is the watch's to say (eatingTogether), not the page's.
function drawFork(layer, fork, seats, together) {
  const count = seats.length;
  const left = fork, right = (fork + 1) % count;
  const leftEats = seats[left].status === 2, rightEats = seats[right].status === 2;
  const low = Math.min(left, right), high = Math.max(left, right);
  const shared = together.some((pair) => pair[0] === low && pair[1] === high);
  let angle = (seatAngle(left, count) + seatAngle(left + 1, count)) / 2;
  let holder = "none", colour = "#555";
  if (shared) { holder = "both"; colour = "#d03030"; }
  else if (leftEats) { holder = String(left); colour = "#2a7d2a"; angle -= 0.18; }
  else if (rightEats) { holder = String(right); colour = "#2a7d2a"; angle += 0.18; }
  const inner = at(angle, tableRadius - 55), outer = at(angle, tableRadius - 8);
  element(layer, "line", { id: "fork-" + fork, class: "fork", "data-holder": holder,
                           x1: inner.x, y1: inner.y, x2: outer.x, y2: outer.y,
                           stroke: colour, "stroke-width": 7, "stroke-linecap": "round" });
}

// A stale lock is red and asks whether its holder stopped; one that a tracer holds says so.
function drawLock(layer, lock, stale, traced) {
  const name = lockName(lock);
  const colour = stale ? "#d03030" : name === "free" ? "#3aa33a" : name === "held" ? "#f0a030" : "#d03030";
  const group = element(layer, "g", { id: "lock", "data-state": name,
                                      "data-holder": number(lock.holder), "data-stale": stale ? 1 : 0,
                                      "data-traced": traced ? 1 : 0 });
  const x = centre.x, y = centre.y - 25;
  const shackle = name === "free" ? "M " + (x - 16) + " " + (y - 14) + " v -16 a 16 16 0 0 1 32 0 v -6"
                                  : "M " + (x - 16) + " " + (y - 14) + " v -16 a 16 16 0 0 1 32 0 v 16";
  element(group, "path", { d: shackle, fill: "none", stroke: "#333", "stroke-width": 6 });
  element(group, "rect", { x: x - 26, y: y - 16, width: 52, height: 40, rx: 6, fill: colour,
                           stroke: "#333", "stroke-width": 2 });
  element(group, "text", { x: x, y: y + 50, class: "centre" }, lockText(lock));
  running(element(group, "text", { x: x, y: y + 74, class: "centre" }), lock.forMs, "seit ");
  if (stale) element(group, "text", { x: x, y: y + 98, class: "warning" }, "angehalten?");
  else if (traced) element(group, "text", { x: x, y: y + 98, class: "centre" },
                           "angehalten (Labor oder Debugger)");
}

function drawClash(layer, event, count) {
  const seats = event.seats;
  if (!event.ongoing || event.kind !== 0 || seats.length !== 2) return;
  const a = at(seatAngle(seats[0], count), seatRing), b = at(seatAngle(seats[1], count), seatRing);
  element(layer, "line", { class: "clash", "data-seats": seats[0] + "-" + seats[1],
                           x1: a.x, y1: a.y, x2: b.x, y2: b.y, stroke: "#d03030",
                           "stroke-width": 12, "stroke-opacity": 0.7 });
}

function drawTable(layer, state) {
  const seats = Array.isArray(state.seats) ? state.seats : [];
  const count = seats.length;
  element(layer, "circle", { cx: centre.x, cy: centre.y, r: tableRadius, fill: "#e8d8b8",
                             stroke: "#8a6a3a", "stroke-width": 4 });
  const lockStale = state.events.some((event) => event.kind === 2 && event.ongoing);
  const lockTraced = state.events.some((event) => event.kind === 4 && event.ongoing);
  drawLock(layer, state.lock, lockStale, lockTraced);
  const dinner = element(layer, "text", { id: "dinner", x: centre.x, y: 22, class: "centre",
                                          "data-state": number(state.dinner) },
                         "Diner: " + dinnerText(state.dinner) + ", Philosophen: " + number(state.count));
  if (state.dinner === 2) dinner.setAttribute("fill", "#b03030");
  const together = Array.isArray(state.eatingTogether) ? state.eatingTogether : [];
  if (count >= 2) for (let fork = 0; fork < count; ++fork) drawFork(layer, fork, seats, together);
  for (const event of state.events) drawClash(layer, event, count);
  for (let seat = 0; seat < count; ++seat) drawSeat(layer, seat, seats[seat], count);
  if (state.seatsNotShown > 0) {
    element(layer, "text", { x: centre.x, y: 682, class: "warning" },
            "... und " + number(state.seatsNotShown) + " weitere Pl\u00e4tze");
  }
  const damage = damageText(state.damage);
  if (damage) element(layer, "text", { id: "damaged", x: centre.x, y: 706, class: "warning" }, damage);
}

function drawState(state) {
  const layer = document.getElementById("drawing");
  layer.replaceChildren();
  runningTimes = [];
  if (state.table) drawTable(layer, state);
  else element(layer, "text", { id: "no-table", x: centre.x, y: centre.y, class: "warning" },
               typeof state.noTable === "string" ? state.noTable : "kein Tisch: die Datei fehlt");
}

// ---- The lists beside the table ----

function cell(row, text) {
  const node = document.createElement("td");
  node.textContent = text;
  row.appendChild(node);
  return node;
}

function listSeats(state) {
  const body = document.querySelector("#seats tbody");
  body.replaceChildren();
  const seats = state.table && Array.isArray(state.seats) ? state.seats : [];
  seats.forEach((seat, index) => {
    const row = document.createElement("tr");
    cell(row, String(index));
    cell(row, statusText(seat.status));
    cell(row, number(seat.meals));
    const hunger = cell(row, "");
    if (seat.status === 1) running(hunger, seat.hungryMs, "");
    else hunger.textContent = seconds(0);
    const longest = cell(row, "");
    if (seat.status === 1 && seat.hungryMs >= seat.longestMs) running(longest, seat.hungryMs, "");
    else longest.textContent = seconds(seat.longestMs);
    body.appendChild(row);
  });
}

// An event's time of day as the watch's window and log give it: its own wall-clock time.
function clockTime(event) {
  const when = isWhole(event.atWallMs) ? new Date(event.atWallMs)
                                       : new Date(Date.now() - (isWhole(event.agoMs) ? event.agoMs : 0));
  const two = (value) => String(value).padStart(2, "0");
  return two(when.getHours()) + ":" + two(when.getMinutes()) + ":" + two(when.getSeconds()) +
         "." + String(when.getMilliseconds()).padStart(3, "0");
}

function listEvents(state) {
  const counts = Array.isArray(state.counts) ? state.counts : [];
  const countList = document.getElementById("counts");
  countList.replaceChildren();
  eventWords.forEach((words, kind) => {
    const item = document.createElement("li");
    item.textContent = words + ": " + number(counts[kind]);
    countList.appendChild(item);
  });
  const list = document.getElementById("events");
  list.replaceChildren();
  for (const event of state.events.slice().reverse()) {
    const item = document.createElement("li");
    item.className = event.ongoing ? "ongoing" : "";
    item.setAttribute("data-kind", eventKinds[event.kind] || "unknown");
    const lasted = event.kind === 1 || event.kind === 3 ? "" : event.ongoing ? ", dauert an"
                  : event.lastedMs === 0 ? ", in einer Lesung" : ", " + duration(event.lastedMs);
    item.textContent = clockTime(event) + "  " + eventText(event) + lasted;
    list.appendChild(item);
  }
}

// ---- Flashing what is new ----

function flashEvent(event, count) {
  const layer = document.getElementById("flashes");
  let node = null;
  if (event.kind === 0 && event.seats.length === 2 && count > 0) {
    // Under the seats: a band between the two and a ring around each.
    const a = at(seatAngle(event.seats[0], count), seatRing);
    const b = at(seatAngle(event.seats[1], count), seatRing);
    node = element(layer, "g", {});
    element(node, "line", { x1: a.x, y1: a.y, x2: b.x, y2: b.y, stroke: "#ff2020",
                            "stroke-width": 24, "stroke-linecap": "round" });
    for (const place of [a, b]) {
      element(node, "circle", { cx: place.x, cy: place.y, r: seatRadius + 9, fill: "none",
                                stroke: "#ff2020", "stroke-width": 14 });
    }
  } else {
    node = element(layer, "circle", { cx: centre.x, cy: centre.y, r: tableRadius + 6, fill: "none",
                                      stroke: "#ff2020", "stroke-width": 14 });
  }
  node.setAttribute("class", "flash");
  node.setAttribute("data-kind", eventKinds[event.kind] || "unknown");
  setTimeout(() => node.remove(), flashMillis);
}

// Each kind's count rose by as many events as are new: they are the newest of that kind.
function flashNewEvents(state) {
  const counts = Array.isArray(state.counts) ? state.counts : [];
  const count = state.table && Array.isArray(state.seats) ? state.seats.length : 0;
  if (knownCounts !== null) {
    eventKinds.forEach((_, kind) => {
      const added = number(counts[kind]) === "?" ? 0 : counts[kind] - (knownCounts[kind] || 0);
      const ofKind = state.events.filter((event) => event.kind === kind);
      ofKind.slice(Math.max(0, ofKind.length - added)).forEach((event) => flashEvent(event, count));
    });
  }
  knownCounts = counts.slice();
}

// ---- The stream ----

function tick() {
  const elapsed = Math.round(performance.now() - received);
  for (const [node, ms, prefix] of runningTimes) {
    if (node.isConnected) node.textContent = prefix + seconds(ms === null ? null : ms + elapsed);
  }
}

// How long ago the state's ages were taken: a state that was kept for a while (the page reloaded,
// a new visitor) has aged by then. Within a day, else the clocks disagree and it counts as new.
function stateAge(state) {
  const age = isWhole(state.wallMs) ? Date.now() - state.wallMs : 0;
  return age > 0 && age < 86400000 ? age : 0;
}

function show(state) {
  received = performance.now() - stateAge(state);
  if (!Array.isArray(state.events)) state.events = [];
  state.events = state.events.filter((event) => isWhole(event.kind) && Array.isArray(event.seats));
  if (state.table && (typeof state.lock !== "object" || state.lock === null)) state.lock = {};
  drawState(state);
  listSeats(state);
  listEvents(state);
  flashNewEvents(state);
  tick();
  document.body.dataset.version = String(Number(document.body.dataset.version) + 1);
  document.body.dataset.appliedAt = String(Date.now());
}

function connect() {
  const status = document.getElementById("connection");
  const stream = new EventSource("/events");
  stream.onopen = () => { status.dataset.state = "open"; status.textContent = "live"; };
  stream.onerror = () => { status.dataset.state = "closed"; status.textContent = "getrennt: verbinde neu ..."; };
  stream.onmessage = (message) => {
    let state = null;
    try { state = JSON.parse(message.data); } catch (error) { return; }
    if (typeof state === "object" && state !== null) show(state);
  };
}

setInterval(tick, 100);
connect();
)script";

}  // namespace

// The text is a constant that lasts as long as the process, so a caller may keep the pointer and
// must not free it. It is passed on without a length and therefore ends at its first zero byte.
// The paths it names, /table.css and /table.js, must match both a route in addRoutes and the list
// in isKnownPath, because screenRequest answers 404 for a path outside that list before a route is
// tried.
const char* webPage() {
  return kPage;
}

// The script is served under its own path because the policy in kSafeHeaders admits scripts from
// the page's own origin and no inline ones: code moved into the HTML would not run. With nosniff
// set, the browser also refuses it unless the route sends a JavaScript content type. Its one
// connection, to /events, falls under connect-src 'self', so a stream from another origin would
// need a change of that policy.
const char* webScript() {
  return kScript;
}

// The same policy holds for styles: a style element or a style attribute in the HTML would be
// ignored, so new rules belong in this text, and the route must keep sending it as text/css
// because of nosniff. The colours that the script sets as SVG attributes such as fill and stroke
// are not inline styles and pass. Since default-src is 'none', a rule that loads a font or an
// image would have no effect until the policy names that kind of source.
const char* webStyle() {
  return kStyle;
}
