#!/bin/bash
# scripts/check-qml-text over small files: each case is a QML file that must pass or must fail,
# so a check that misses an inline object, a value over two lines, a control's own label or a
# marked line is caught here rather than by a page that draws a name as markup.
set -uo pipefail
check=$(dirname "$0")/../../scripts/check-qml-text
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

case_is() {
  local want=$1 name=$2
  cat > "$work/$name.qml"
  if "$check" "$work/$name.qml" > "$work/$name.out" 2>&1; then got=pass; else got=fail; fi
  if [[ $got != "$want" ]]; then
    echo "FAIL: $name: expected $want, got $got"; cat "$work/$name.out"; failed=1
  else
    echo "ok: $name ($want)"
  fi
}

case_is pass plain <<'QML'
Item {
    Text { text: name; textFormat: Text.PlainText }
    Text {
        id: t
        textFormat: Text.PlainText
        text: "{" + name + "}"
    }
    TextEdit { textFormat: TextEdit.PlainText }
    VelkText { text: name }
    TextField { placeholderText: qsTr("Find") }
    Button { text: busy ? qsTr("Saving…") : qsTr("Save") }
    Button {
        text: busy ? qsTr("Saving…")
                   : "Save"
    }
    Button { text: name; contentItem: Text { text: parent.text; textFormat: Text.PlainText } }
}
QML
case_is fail missing-format <<'QML'
Item { Column { Text { text: name } } }
QML
case_is fail label-missing-format <<'QML'
Item {
    Label {
        text: name
    }
}
QML
case_is fail rich-kit-text <<'QML'
Item { VelkText { text: name; textFormat: Text.RichText } }
QML
case_is fail auto-format <<'QML'
Item {
    Text {
        textFormat: Text.AutoText
        text: name
    }
}
QML
case_is fail bound-format <<'QML'
Item { Text { textFormat: root.format } }
QML
case_is fail assigned-format <<'QML'
Item { Text { id: t; textFormat: Text.PlainText } Component.onCompleted: t.textFormat = Text.StyledText }
QML
case_is fail button-with-name <<'QML'
Item { Button { text: device.name } }
QML
case_is fail placeholder-with-name <<'QML'
Item {
    TextField {
        placeholderText: qsTr("Search ")
            + device.name
    }
}
QML
case_is fail attached-tool-tip <<'QML'
Item { Rectangle { ToolTip.visible: true; ToolTip.text: peer.name } }
QML
case_is fail menu-item-arg <<'QML'
Item { MenuItem { text: qsTr("Open %1").arg(file) } }
QML
case_is pass marked <<'QML'
Item {
    Text { textFormat: Text.StyledText; text: escaped } // markup: ours only, escaped by the model
    Text { // markup: a fixed sentence of ours
        text: "<b>Hi</b>"
    }
}
QML
case_is pass braces-in-strings <<'QML'
Item {
    Text { text: "}}}"; textFormat: Text.PlainText }
    VelkText { text: "{ Text {" }
}
QML
exit $failed
