/*
 * Builds the two pages a browser sees before it is let in. waitingPage fills the template's
 * placeholders with the words for the current state, so the first view is right before any script
 * runs. It also embeds the whole copy table, from which the script redraws the card when the state
 * changes. The script asks for the state every 1.5 seconds while pending and every 5 while
 * blocked, and reloads once allowed. claimPage returns a fixed page whose script posts a ticket
 * taken from the address.
 */
#include "app/services/file_server/waiting_page.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>

namespace parvolan {

namespace {

struct Words {
    QString status, title, text, button;
};

// The words for each state, with `name` put into them. The keys are the state names the script
// compares with, and "expired" must stay, since both waitingPage and the script fall back to it.
QJsonObject copyTable(const QString& name) {
    const auto row = [](const QString& status, const QString& title, const QString& text, const QString& button) {
        QJsonObject words{{QStringLiteral("status"), status}, {QStringLiteral("title"), title}, {QStringLiteral("text"), text}};
        // No button is written as JSON null, which the script reads as "hide it".
        words.insert(QStringLiteral("button"), button.isEmpty() ? QJsonValue() : QJsonValue(button));
        return words;
    };
    return {
        {QStringLiteral("pending"), row(QStringLiteral("Waiting for an answer"), QStringLiteral("Waiting for %1 to allow this browser").arg(name),
                                        QStringLiteral("Your Mac shows the same code. Open Parvolan on your Mac if you see no question."), {})},
        {QStringLiteral("allowed"), row(QStringLiteral("Allowed"), QStringLiteral("Allowed. Opening your files"), {}, {})},
        {QStringLiteral("denied"), row(QStringLiteral("Not allowed"), QStringLiteral("%1 did not allow this browser").arg(name),
                                       QStringLiteral("You can ask again in a moment."), QStringLiteral("Ask again"))},
        {QStringLiteral("expired"), row(QStringLiteral("Timed out"), QStringLiteral("Nobody answered in time"),
                                        QStringLiteral("Ask again, then answer on your Mac."), QStringLiteral("Ask again"))},
        {QStringLiteral("busy"), row(QStringLiteral("Busy"), QStringLiteral("Too many requests from this device"),
                                     QStringLiteral("Answer or wait for the ones already on your Mac."), QStringLiteral("Try again"))},
        {QStringLiteral("blocked"), row(QStringLiteral("Blocked"), QStringLiteral("This browser is blocked"),
                                        QStringLiteral("The owner of %1 blocked it. They can unblock it in Parvolan.").arg(name), {})},
        {QStringLiteral("disconnected"), row(QStringLiteral("Disconnected"), QStringLiteral("%1 disconnected this browser").arg(name),
                                             QStringLiteral("Ask again to get back in."), QStringLiteral("Ask again"))},
    };
}

// The page's script polls the gate's state route while an answer may still come, and reloads
// once the browser holds its token; the texts come from the embedded copy table.
const char* const kTemplate = R"HTML(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><meta name="robots" content="noindex">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Parvolan</title><link rel="icon" href="/logo">
<style>
:root{color-scheme:light dark}body{font-family:Poppins,sans-serif;display:flex;min-height:100vh;margin:0;align-items:center;justify-content:center}
.card{max-width:26rem;padding:2rem;border-radius:1rem;box-shadow:0 .5rem 2rem rgba(0,0,0,.15)}
.code span{display:inline-block;margin:.2rem;padding:.4rem .7rem;border:1px solid;border-radius:.4rem;font-size:1.6rem}
[hidden]{display:none!important}
</style></head>
<body><div class="card" id="velkAccess" data-state="{{STATE}}" data-retry="{{RETRY}}">
<header><img src="/logo" alt="" onerror="this.hidden=true"> Parvolan</header>
<p><span id="velkDot" {{DOT_HIDDEN}}>&#9679;</span> <span id="velkStatus">{{STATUS}}</span></p>
<h1 id="velkTitle">{{TITLE}}</h1>
<div id="velkCode" class="code" role="img" aria-label="{{CODE_LABEL}}" {{CODE_HIDDEN}}>{{DIGITS}}</div>
<p id="velkText">{{TEXT}}</p>
<button id="velkAgain" type="button" {{BUTTON_HIDDEN}}>{{BUTTON}}</button>
</div>
<script>
(function(){
var copy={{COPY_JSON}};var card=document.getElementById('velkAccess');
var state=card.getAttribute('data-state');var timer=null,count=null;
function el(id){return document.getElementById(id);}
function show(s,retry){var w=copy[s]||copy.expired;if(!copy[s])s='expired';state=s;
el('velkStatus').textContent=w.status;el('velkTitle').textContent=w.title;el('velkText').textContent=w.text;
el('velkDot').hidden=s!=='pending';el('velkCode').hidden=s!=='pending';
var b=el('velkAgain');b.hidden=!w.button;b.disabled=false;b.textContent=w.button||'';
if(count){clearInterval(count);count=null;}
if(s==='denied'&&retry>0){var n=retry;b.disabled=true;b.textContent=w.button+' in '+n+' s';
count=setInterval(function(){n--;if(n<=0){clearInterval(count);count=null;b.disabled=false;b.textContent=w.button;}else{b.textContent=w.button+' in '+n+' s';}},1000);}}
function schedule(){if(timer)clearTimeout(timer);var wait=state==='pending'?1500:state==='blocked'?5000:0;
if(wait)timer=setTimeout(poll,wait);}
function poll(){fetch('/_velk/state',{cache:'no-store',credentials:'same-origin'}).then(function(r){return r.json();}).then(function(a){
if(a.state==='allowed'){show('allowed');setTimeout(function(){location.reload();},250);return;}
if(a.state==='none'){if(state==='blocked'){location.reload();return;}show('expired');return;}
if(a.state!==state&&copy[a.state]){show(a.state,a.retryIn||0);}schedule();}).catch(schedule);}
el('velkAgain').addEventListener('click',function(){if(state==='disconnected'){fetch('/_velk/state',{cache:'no-store',credentials:'same-origin'}).finally(function(){location.reload();});}else{location.reload();}});
show(state,parseInt(card.getAttribute('data-retry'),10)||0);if(state==='allowed')poll();else schedule();
})();
</script></body></html>
)HTML";

// The ticket comes in the part of the address after "#", which browsers do not send to the server.
// The script removes it from the address bar first, then accepts only 32 to 128 hex digits and
// posts them in a JSON body. It goes to "/app/" only when the answer says ok and names exactly
// that path; any other outcome, a failed request included, leads to "/".
const char* const kClaimPage = R"HTML(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><meta name="referrer" content="no-referrer"><meta name="robots" content="noindex">
<title>Parvolan</title></head><body><p>Opening Parvolan</p>
<script>
(function(){var p=new URLSearchParams(location.hash.slice(1));var t=(p.get('t')||'').toLowerCase();
history.replaceState(null,'',location.pathname);
if(!/^[0-9a-f]{32,128}$/.test(t)){location.replace('/');return;}
fetch('/_velk/claim',{method:'POST',headers:{'Content-Type':'application/json'},body:JSON.stringify({t:t}),credentials:'same-origin',cache:'no-store'})
.then(function(r){return r.json().then(function(a){location.replace(r.ok&&a.ok===true&&a.to==='/app/'?'/app/':'/');});})
.catch(function(){location.replace('/');});})();
</script></body></html>
)HTML";

} // namespace

// Works character by character on the source, so the "&" of an entity just written is not escaped
// again: "a<b" becomes "a&lt;b".
QString escapeHtml(const QString& text) {
    QString out;
    // A lower bound only; the string grows when entities are added.
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QStringLiteral("&amp;"); break;
        case '<': out += QStringLiteral("&lt;"); break;
        case '>': out += QStringLiteral("&gt;"); break;
        case '"': out += QStringLiteral("&quot;"); break;
        case '\'': out += QStringLiteral("&#39;"); break;
        case '/': out += QStringLiteral("&#47;"); break;
        default: out += c;
        }
    }
    return out;
}

// `rawState` is used twice: to choose the words, and unchanged in data-state for the script. Every
// text put into the markup goes through escapeHtml, except the spans, whose digits are escaped one
// by one, and the embedded table, which has its own escape.
QByteArray waitingPage(const QString& rawState, const QString& code, int retryIn, const QString& deviceName) {
    // A name of blanks alone counts as empty.
    const QString name = deviceName.trimmed().isEmpty() ? QStringLiteral("your Mac") : deviceName.trimmed();
    const QJsonObject copy = copyTable(name);
    // Unknown states take the "expired" words, matching what the script's show() does with a state
    // it has no copy for.
    const QJsonObject words = copy.value(copy.contains(rawState) ? rawState : QStringLiteral("expired")).toObject();
    // The code and the dot are shown only while an answer is awaited; in other states they are in
    // the page but hidden.
    const bool pending = rawState == u"pending";
    QStringList digits;
    QString spans;
    for (const QChar digit : code) {
        // Kept apart from the spans for the spoken label: code 123 reads "Code 1 2 3" there, while
        // the page shows three boxes.
        digits << QString(digit);
        spans += QStringLiteral("<span>") + escapeHtml(QString(digit)) + QStringLiteral("</span>");
    }
    // A null button becomes an empty string here, the sign for hiding it further down.
    const QString button = words.value(u"button").toString();
    // A name may hold "</script>": every "<" of the embedded table is written as an escape.
    QString copyJson = QString::fromUtf8(QJsonDocument(copy).toJson(QJsonDocument::Compact));
    // In JSON a "<" can occur only inside a string, so the table's structure is untouched and the
    // script reads the same character back.
    copyJson.replace(u'<', QStringLiteral("\\u003c"));
    QString page = QString::fromUtf8(kTemplate);
    // Written into a script, where HTML entities are not decoded, so escapeHtml would change the
    // words.
    page.replace(QStringLiteral("{{COPY_JSON}}"), copyJson);
    page.replace(QStringLiteral("{{STATE}}"), escapeHtml(rawState));
    // Seconds; the script counts them down only in the "denied" state and keeps the button
    // disabled until they run out.
    page.replace(QStringLiteral("{{RETRY}}"), QString::number(retryIn));
    page.replace(QStringLiteral("{{STATUS}}"), escapeHtml(words.value(u"status").toString()));
    page.replace(QStringLiteral("{{TITLE}}"), escapeHtml(words.value(u"title").toString()));
    page.replace(QStringLiteral("{{TEXT}}"), escapeHtml(words.value(u"text").toString()));
    page.replace(QStringLiteral("{{CODE_LABEL}}"), escapeHtml(QStringLiteral("Code ") + digits.join(u' ')));
    page.replace(QStringLiteral("{{DIGITS}}"), spans);
    // Fills an attribute position: "hidden" hides the element, an empty string leaves it visible.
    page.replace(QStringLiteral("{{CODE_HIDDEN}}"), pending ? QString() : QStringLiteral("hidden"));
    page.replace(QStringLiteral("{{DOT_HIDDEN}}"), pending ? QString() : QStringLiteral("hidden"));
    // The hidden button still gets a label; the script sets it anew whenever it redraws the card.
    page.replace(QStringLiteral("{{BUTTON}}"), escapeHtml(button.isEmpty() ? QStringLiteral("Ask again") : button));
    page.replace(QStringLiteral("{{BUTTON_HIDDEN}}"), button.isEmpty() ? QStringLiteral("hidden") : QString());
    return page.toUtf8();
}

QByteArray claimPage() {
    return QByteArray(kClaimPage);
}

} // namespace parvolan
