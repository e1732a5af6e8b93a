#!/usr/bin/env python3
"""Reads every window of the running Quillpod over AT-SPI, as a screen reader does (started by
atspi-names.sh): opens each window with the keys a user presses (xdotool), and finds in it
every name a screen reader must announce. Every control a user operates there (buttons, check
boxes, fields, combo boxes, lists) must have a name, a combo box its label's rather than its
current text, and the log viewer must give the whole log as its text."""

import argparse
import subprocess
import sys
import time

import pyatspi

OPERATED = {
    pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_RADIO_BUTTON,
    pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY, pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_COMBO_BOX,
    pyatspi.ROLE_LIST, pyatspi.ROLE_TREE, pyatspi.ROLE_TREE_TABLE, pyatspi.ROLE_TABLE,
}


def wait_for(what, probe, timeout=30.0):
    end = time.monotonic() + timeout
    last = None
    while time.monotonic() < end:
        try:
            last = probe()
        except Exception as e:  # the tree changes under us while a window maps
            last = e
        if last and not isinstance(last, Exception):
            return last
        time.sleep(0.1)
    sys.exit(f"FAIL: {what} (last seen: {last!r})")


def walk(node, depth=0):
    yield node
    if depth > 30:
        return
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child, depth + 1)


def app():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        a = desktop.getChildAtIndex(i)
        if a is not None and a.name == "Quillpod":
            return a
    return None


def frame(a, title):
    for i in range(a.childCount):
        w = a.getChildAtIndex(i)
        if w is not None and w.name == title and w.getState().contains(pyatspi.STATE_SHOWING):
            return w
    return None


def key(*keys):
    for k in keys:
        subprocess.run(["xdotool", "key", "--clearmodifiers", k], check=True)
        time.sleep(0.3)


def check_window(a, title, expected, combos=(), after=None):
    w = wait_for(f"the window {title!r} on the accessibility bus", lambda: frame(a, title))
    nodes = [n for n in walk(w) if n.getState().contains(pyatspi.STATE_SHOWING)]
    names = {n.name for n in nodes}
    missing = [e for e in expected if e not in names]
    if missing:
        sys.exit(f"FAIL: {title}: no control named {missing}; names: {sorted(n for n in names if n)}")
    unnamed = [(n.getRoleName(), n.parent.getRoleName() if n.parent else "", n.parent.name if n.parent else "") for n in nodes if n.getRole() in OPERATED and not n.name]
    if unnamed:
        sys.exit(f"FAIL: {title}: controls without a name: {unnamed}")
    for name in combos:
        found = [n for n in nodes if n.name == name]
        if not any(n.getRole() == pyatspi.ROLE_COMBO_BOX for n in found):
            sys.exit(f"FAIL: {title}: {name!r} is no combo box: {[n.getRoleName() for n in found]}")
    if after:
        after(w, nodes)
    print(f"{title}: {len(expected)} names found, every control of {len(nodes)} objects named")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--log", required=True, help="the log file the viewer must read whole")
    a_ = ap.parse_args()
    a = wait_for("Quillpod on the accessibility bus", app, timeout=40)
    window = wait_for("the compose window on the display",
                      lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Quillpod$"],
                                             capture_output=True, text=True).stdout.split())
    subprocess.run(["xdotool", "windowfocus", "--sync", window[0]], check=True)

    check_window(a, "Quillpod", ["メッセージ", "PINコード", "送信先", "送信", "電話帳", "クリア", "設定", "終了", "文字数"])

    key("alt+t", "s")
    check_window(a, "設定", ["MailAddress", "SMTP Server", "Log file Clear",
                             "送信できなかったメッセージを送信待ちに入れる", "詳細設定", "OK"])
    key("alt+d")
    check_window(a, "詳細設定", ["ポート", "接続の保護", "ユーザー名", "認証方式", "パスワード", "CAファイル",
                                 "フィンガープリント", "トークンコマンド", "OK", "キャンセル"],
                 combos=["接続の保護", "認証方式"])
    key("Escape", "Escape")

    key("alt+t", "t")
    check_window(a, "電話帳", ["電話帳", "Name", "Address", "PIN", "Type", "Add", "Delete", "OK", "キャンセル"],
                 combos=["Type"])
    key("Escape")

    key("alt+t", "d")
    check_window(a, "ダイエット", ["行前部の空白を削除", "行後部の空白を削除", "文中の空白を削除", "空白の行を削除",
                                   "改行の削除", "OK", "キャンセル"])
    key("Escape")

    key("alt+t", "w")
    check_window(a, "送信待ち", ["送信待ちのメッセージ", "本文", "今すぐ再送", "削除", "本文を表示"])
    key("Escape")

    with open(a_.log, "rb") as f:
        whole = f.read().decode("cp932").replace("\r\n", "\n")

    def reads_the_whole_log(w, nodes):
        log = [n for n in nodes if n.name == "ログ" and n.getRole() in (pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY)]
        if not log:
            sys.exit(f"FAIL: ログ: no text named ログ: {[(n.getRoleName(), n.name) for n in nodes]}")
        text = log[0].queryText()
        if text.characterCount != len(whole) or text.getText(0, -1) != whole:
            sys.exit(f"FAIL: ログ: {text.characterCount} characters read, the log has {len(whole)}")
        print(f"ログ: the whole log read, {len(whole)} characters")

    key("alt+t", "l")
    check_window(a, "ログ", ["ログ", "定期的にクリアしてください。"], after=reads_the_whole_log)
    key("Escape")

    # The destination builder through the address display: Shift+Tab from the body twice.
    key("shift+Tab", "shift+Tab", "space")
    check_window(a, "送信先設定", ["相手先電話番号", "ドメイン", "メールアドレスを直接入力", "OK", "キャンセル"],
                 combos=["ドメイン"])
    # A destination for the sends below, typed whole, OK; then back to the body.
    key("alt+d")
    subprocess.run(["xdotool", "type", "--delay", "20", "taro@example.jp"], check=True)
    key("Return")
    wait_for("the destination in the compose window",
             lambda: any(n.name.startswith("送信先 ") for n in walk(frame(a, "Quillpod"))))
    key("Tab", "Tab")
    # A body over the 384 budget: the send offers to split it and shows the preview.
    subprocess.run(["xdotool", "type", "--delay", "5", "a" * 420], check=True)
    time.sleep(0.5)
    key("alt+f", "g")
    wait_for("the split question", lambda: frame(a, "確認"))
    key("alt+y")
    check_window(a, "分割テキスト確認", ["Source", "Result", "1", "9", "Clear", "右端で折り返す", "OK", "キャンセル"])
    key("Escape")

    # The same body sent whole: a login is set and no password kept, so the send asks for one
    # before it connects (with a keyring the prompt offers to store it; without one it says it
    # cannot, and the check box is hidden, so the names checked are those of both).
    key("alt+f", "g")
    wait_for("the split question", lambda: frame(a, "確認"))
    key("alt+n")

    def a_named_password_field(w, nodes):  # the window's own title is パスワード as well
        if not any(n.getRole() == pyatspi.ROLE_PASSWORD_TEXT and n.name == "パスワード" for n in nodes):
            sys.exit(f"FAIL: パスワード: no password field named パスワード: {[(n.getRoleName(), n.name) for n in nodes]}")

    check_window(a, "パスワード", ["パスワード", "OK", "キャンセル"], after=a_named_password_field)
    key("Escape")

    key("alt+h", "a")
    check_window(a, "バージョン情報", ["OK"])
    key("Escape")
    print("every window read")


if __name__ == "__main__":
    main()
