import QtQuick
import QtTest
import Parvolan.Kit
import Parvolan.Theme

// A name another device chose, or a file's name, is drawn as the characters it holds in every
// kit text it reaches: no tag is read, no address is fetched.
TestCase {
    id: test
    name: "PlainText"
    width: 800
    height: 600
    visible: true
    when: windowShown

    readonly property string base: "http://127.0.0.1:" + fetchWatch.port

    Component { id: layerComponent; VelkToastLayer {} }
    Component { id: confirmComponent; VelkConfirmSheet { width: 420 } }
    Component { id: bodyComponent; VelkSheetBody { width: 420 } }
    Component { id: emptyComponent; VelkEmpty { width: 420 } }
    Component { id: eyebrowComponent; VelkEyebrow { width: 420 } }
    Component { id: searchComponent; VelkSearchField { width: 420 } }
    Component { id: metricsComponent; TextMetrics {} }
    // Proves the listener sees what the engine fetches: this text of ours is markup on purpose.
    Component {
        id: controlComponent
        Text { textFormat: Text.RichText } // markup: the control case that must fetch
    }

    function init() {
        failOnWarning(/.*/)
        createTemporaryObject(layerComponent, test)
    }

    function names() {
        return [
            { tag: "picture", name: '<img src="' + test.base + '/peer.png" width="40" height="40">Dev' },
            { tag: "bold", name: "<b>Dev</b>" },
            { tag: "entity", name: "Ben &lt; Ann" },
            { tag: "link", name: '<a href="' + test.base + '/link">Dev</a>' },
        ]
    }

    // Every text item under `root` whose text holds `name`.
    function textsHolding(root, name) {
        let found = []
        for (let i = 0; i < root.children.length; ++i) {
            const child = root.children[i]
            if (child.textFormat !== undefined && typeof child.text === "string" && child.text.indexOf(name) >= 0)
                found.push(child)
            found = found.concat(test.textsHolding(child, name))
        }
        return found
    }

    // A toast and each kit surface that carries names, all under the case.
    function showAll(name) {
        VelkToasts.show(qsTr("Uploaded notes.txt to %1").arg(name))
        createTemporaryObject(confirmComponent, test, { title: name, message: qsTr("Move “%1” to the Trash?").arg(name) })
        createTemporaryObject(bodyComponent, test, { title: name, subtitle: name })
        createTemporaryObject(emptyComponent, test, { title: name, body: qsTr("%1 shares none yet.").arg(name) })
        createTemporaryObject(eyebrowComponent, test, { label: qsTr("Newest on %1").arg(name) })
        createTemporaryObject(searchComponent, test, { hint: qsTr("Search %1").arg(name) })
    }

    function test_outsideNamesShowLiterally_data() { return test.names() }
    function test_outsideNamesShowLiterally(data) {
        test.showAll(data.name)
        // The section label draws its text in capitals.
        const texts = test.textsHolding(test, data.name).concat(test.textsHolding(test, data.name.toUpperCase()))
        // The toast, both sheets' titles, the question, the subtitle, the empty state's two
        // lines, the section label and the search hint.
        compare(texts.length, 9)
        for (const text of texts) {
            // Drawn as markup, the tags would vanish and the entity shrink to one character: the
            // text would be narrower than its characters set side by side.
            const metrics = createTemporaryObject(metricsComponent, test, { font: text.font, text: text.text })
            verify(Math.abs(text.implicitWidth - metrics.advanceWidth) < 1.5,
                   text.text + ": drawn " + text.implicitWidth + " wide, its characters " + metrics.advanceWidth)
        }
    }

    function test_noNameFetchesItsAddress() {
        const before = fetchWatch.paths.length
        for (const row of test.names())
            test.showAll(row.name)
        wait(0)
        // A text that is markup fetches its picture while it lays out; once the control's request
        // arrives, any fetch the names would have made was asked for before it.
        createTemporaryObject(controlComponent, test, { text: '<img src="' + test.base + '/control.png">' })
        tryVerify(() => fetchWatch.paths.indexOf("/control.png", before) >= 0, 5000)
        compare(fetchWatch.paths.slice(before), ["/control.png"])
    }
}
