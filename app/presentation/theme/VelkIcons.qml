// Made by scripts/fonts/make-icon-font from fonts/icon-names.txt; do not edit by hand.
// Each property is the character of one icon in the shipped icon fonts.
pragma Singleton
import QtQml

QtObject {
    readonly property string family: "Material Symbols Rounded"
    readonly property string filledFamily: "Material Symbols Rounded Filled"

    readonly property string add: "\uE145"  // add
    readonly property string allInclusive: "\uEB3D"  // all_inclusive
    readonly property string apps: "\uE5C3"  // apps
    readonly property string arrowBack: "\uE5C4"  // arrow_back
    readonly property string arrowForward: "\uE5C8"  // arrow_forward
    readonly property string block: "\uE033"  // block
    readonly property string cable: "\uEFE6"  // cable
    readonly property string callReceived: "\uE0B5"  // call_received
    readonly property string cast: "\uE307"  // cast
    readonly property string check: "\uE5CA"  // check
    readonly property string checkBox: "\uE834"  // check_box
    readonly property string checkCircle: "\uE86C"  // check_circle
    readonly property string chevronLeft: "\uE408"  // chevron_left
    readonly property string chevronRight: "\uE409"  // chevron_right
    readonly property string close: "\uE14C"  // close
    readonly property string cloud: "\uE2BD"  // cloud
    readonly property string code: "\uE86F"  // code
    readonly property string computer: "\uE30A"  // computer
    readonly property string contentCopy: "\uE14D"  // content_copy
    readonly property string contentPaste: "\uE14F"  // content_paste
    readonly property string contrast: "\uEB37"  // contrast
    readonly property string darkMode: "\uE51C"  // dark_mode
    readonly property string deleteIcon: "\uE872"  // delete
    readonly property string description: "\uE873"  // description
    readonly property string devices: "\uE1B1"  // devices
    readonly property string docs: "\uEA7D"  // docs
    readonly property string download: "\uE171"  // download
    readonly property string edit: "\uE150"  // edit
    readonly property string error: "\uE000"  // error
    readonly property string expandMore: "\uE5CF"  // expand_more
    readonly property string explore: "\uE87A"  // explore
    readonly property string favorite: "\uE87D"  // favorite
    readonly property string folder: "\uE2C7"  // folder
    readonly property string folderOpen: "\uE2C8"  // folder_open
    readonly property string folderZip: "\uEB2C"  // folder_zip
    readonly property string forward10: "\uE056"  // forward_10
    readonly property string hardDrive: "\uF80E"  // hard_drive
    readonly property string home: "\uE88A"  // home
    readonly property string image: "\uE251"  // image
    readonly property string info: "\uE88E"  // info
    readonly property string key: "\uE73C"  // key
    readonly property string language: "\uE894"  // language
    readonly property string lightMode: "\uE518"  // light_mode
    readonly property string link: "\uE157"  // link
    readonly property string linkOff: "\uE16F"  // link_off
    readonly property string localFireDepartment: "\uEA05"  // local_fire_department
    readonly property string menu: "\uE5D2"  // menu
    readonly property string mobile: "\uE0D4"  // mobile
    readonly property string moreHoriz: "\uE5D3"  // more_horiz
    readonly property string movie: "\uE02C"  // movie
    readonly property string musicNote: "\uE3A1"  // music_note
    readonly property string openInFull: "\uF1CE"  // open_in_full
    readonly property string openInNew: "\uE895"  // open_in_new
    readonly property string pause: "\uE034"  // pause
    readonly property string photoCamera: "\uE3B0"  // photo_camera
    readonly property string playArrow: "\uE037"  // play_arrow
    readonly property string qrCodeScanner: "\uF206"  // qr_code_scanner
    readonly property string radar: "\uF04E"  // radar
    readonly property string remove: "\uE15B"  // remove
    readonly property string replay10: "\uE059"  // replay_10
    readonly property string schedule: "\uE192"  // schedule
    readonly property string search: "\uE8B6"  // search
    readonly property string settings: "\uE8B8"  // settings
    readonly property string share: "\uE80D"  // share
    readonly property string skipNext: "\uE044"  // skip_next
    readonly property string skipPrevious: "\uE045"  // skip_previous
    readonly property string star: "\uE838"  // star
    readonly property string stop: "\uE047"  // stop
    readonly property string swapVert: "\uE0C3"  // swap_vert
    readonly property string sync: "\uE627"  // sync
    readonly property string syncAlt: "\uEA18"  // sync_alt
    readonly property string upload: "\uE2C6"  // upload
    readonly property string verifiedUser: "\uE8E8"  // verified_user
    readonly property string visibility: "\uE417"  // visibility
    readonly property string visibilityOff: "\uE8F5"  // visibility_off
    readonly property string volumeOff: "\uE04F"  // volume_off
    readonly property string volumeUp: "\uE050"  // volume_up
    readonly property string warning: "\uE002"  // warning
    readonly property string wifi: "\uE63E"  // wifi
    readonly property string wifiOff: "\uE648"  // wifi_off
}
