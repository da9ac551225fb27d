/*
 * Feeds fixed paths, captured error output and numbers to functions of SSHClient, SFTPSession,
 * SSHError and ConnectionManager and compares the exact result, so no server is needed. Where the
 * cases form a table, a slot ending in _data fills it and Qt Test runs the slot of the same name
 * once per row. The two halves are tied only by column name and type: a column renamed or retyped
 * on one side fails when the test runs, not when it compiles. The tests share no state, so their
 * order doesn't matter. The last ones build sessions from local connection objects and never
 * connect them.
 */
#include "TestHome.h"

#include "models/SFTPConnection.h"
#include "platform/NativePath.h"
#include "services/sftp/ConnectionManager.h"
#include "services/sftp/SFTPSession.h"
#include "services/sftp/SSHClient.h"
#include "services/sftp/SSHError.h"

// The texts the SFTP backend hands to the remote shell, to scp and to the
// user, and its judgement of failures. The commands themselves are run
// against a real server in the session test.
class SFTPCommandsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The command under test is built here, while the table is filled; the test slot only
    // compares. Paths go in single quotes, where the shell expands nothing. A quote inside a path
    // closes the string, adds an escaped quote and opens it again, so it's becomes 'it'\''s'.
    void commandTextsQuoteEveryPath_data()
    {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("expected");
        // The slash goes inside the quotes. With it, ls lists what a link to a folder points at
        // instead of the link itself.
        QTest::newRow("list appends the slash") << SFTPSession::listCommand(QStringLiteral("/srv/it's"))
                                                << QByteArray("ls -labi --time-style=full-iso -- '/srv/it'\\''s/'");
        // The root already ends in a slash and must not get a second one.
        QTest::newRow("list the root") << SFTPSession::listCommand(QStringLiteral("/")) << QByteArray("ls -labi --time-style=full-iso -- '/'");
        QTest::newRow("list shell syntax") << SFTPSession::listCommand(QStringLiteral("/a $(b) `c` \"d\""))
                                           << QByteArray("ls -labi --time-style=full-iso -- '/a $(b) `c` \"d\"/'");
        // The flag chooses between rm -f for a file and rm -rf for a folder. The double dash ends
        // the options, so nothing after it can be read as one.
        QTest::newRow("delete a file") << SFTPSession::deleteCommand(QStringLiteral("/x/it's"), false)
                                       << QByteArray("rm -f -- '/x/it'\\''s'");
        QTest::newRow("delete a folder") << SFTPSession::deleteCommand(QStringLiteral("/x/-dir"), true)
                                         << QByteArray("rm -rf -- '/x/-dir'");
        // The name ends in a quote, so the quoting ends in an empty pair: '/x/' then \' then 'q'
        // then \' then ''. The shell joins the pieces into /x/'q'.
        QTest::newRow("new folder") << SFTPSession::createFolderCommand(QStringLiteral("/x/'q'"))
                                    << QByteArray("mkdir -- '/x/'\\''q'\\'''");
        // A name that is not UTF-8 goes as its own bytes, not as its look-alike.
        QTest::newRow("raw bytes") << SFTPSession::deleteCommand(NativePath::decode("/x/\xff\xfe.txt"), false)
                                   << QByteArray("rm -f -- '/x/\xff\xfe.txt'");
        // U+FFFD is a real character, sent as the bytes EF BF BD. A decoder that turned the bytes
        // FF FE of the row before into this character would make both names equal, and a delete
        // could hit the wrong file.
        QTest::newRow("look-alike") << SFTPSession::deleteCommand(QStringLiteral("/x/\uFFFD\uFFFD.txt"), false)
                                    << QByteArray("rm -f -- '/x/\xef\xbf\xbd\xef\xbf\xbd.txt'");
    }

    void commandTextsQuoteEveryPath()
    {
        QFETCH(QByteArray, command);
        QTEST(command, "expected");
    }

    // The marker separates what login files print from the command's own output. It is found in
    // the middle of a line too, because a greeting may end without a line break: in "Welcome!M1"
    // everything up to the end of that line is dropped.
    void scriptsSkipWhatStartUpFilesPrint()
    {
        const QByteArray script = SSHClient::remoteScript("ls", "M1");
        QVERIFY(script.startsWith("LC_ALL=C; export LC_ALL\n"));
        // The closing brace needs a line of its own, since the shell knows it only where a command
        // may begin. The redirection covers the whole group, so a command that reads its input
        // gets end of file at once.
        QVERIFY(script.endsWith("{\nls\n} </dev/null\n"));
        QCOMPARE(SSHClient::afterMarker("Welcome!M1\nreal output\n", "M1"), QByteArray("real output\n"));
        // Without a marker the text comes back whole, so a message printed before the script ran
        // isn't lost.
        QCOMPARE(SSHClient::afterMarker("ssh: no marker\n", "M1"), QByteArray("ssh: no marker\n"));
        // Empty lines at the end don't count as the last line, and the result carries no line
        // break.
        QCOMPARE(SSHClient::lastLine("Warning: added\nuser@h: Permission denied (publickey).\n\n"),
                 QStringLiteral("user@h: Permission denied (publickey)."));
        // A byte that isn't UTF-8 is shown as \xFF and the escape character as octal \033, so
        // remote output can't send colour codes or other control sequences to where the text is
        // shown.
        QCOMPARE(SSHClient::lastLine("odd \xff\x1b[31m\n"), QStringLiteral("odd \\xFF\\033[31m"));
    }

    // Only glob characters and the backslash itself are escaped. Spaces, quotes and the dollar
    // sign stay as they are: escaping them as for a shell would change the name wherever no shell
    // reads the path.
    void scpPathsEscapeGlobCharacters()
    {
        QCOMPARE(SSHClient::scpPath(QStringLiteral("/d/br[1]*?.txt")), QStringLiteral("/d/br\\[1\\]\\*\\?.txt"));
        QCOMPARE(SSHClient::scpPath(QStringLiteral("/d/a\\b it's $x")), QStringLiteral("/d/a\\\\b it's $x"));
    }

    // scp ends the host at the first colon outside brackets. The colon in /srv/a:b is therefore
    // harmless, but me@2001:db8::7:/srv would name the host 2001, so an address with colons must
    // be bracketed.
    void scpTargets_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("target");
        QTest::newRow("name") << "files.example.org" << "me@files.example.org:/srv/a:b";
        QTest::newRow("IPv4") << "192.0.2.7" << "me@192.0.2.7:/srv/a:b";
        QTest::newRow("IPv6") << "2001:db8::7" << "me@[2001:db8::7]:/srv/a:b";
        QTest::newRow("IPv6 loopback") << "::1" << "me@[::1]:/srv/a:b";
        // The zone belongs to the address and stays inside the brackets.
        QTest::newRow("IPv6 with a zone") << "fe80::1%eth0" << "me@[fe80::1%eth0]:/srv/a:b";
    }

    void scpTargets()
    {
        QFETCH(QString, host);
        QTEST(SSHClient::scpTarget(QStringLiteral("me"), host, QStringLiteral("/srv/a:b")), "target");
    }

    void folderSizeOutput_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<qint64>("size"); // -1: refused
        // Only the number before the tab counts; the path after it is ignored. The next row has
        // neither tab nor path and must work as well.
        QTest::newRow("du -b") << "4096\t/srv/x\n" << 4096ll;
        QTest::newRow("kilobyte form") << "2048\n" << 2048ll;
        // This is above 2147483647, the largest signed 32-bit number, so the size has to stay 64
        // bits wide all the way.
        QTest::newRow("over 2 GiB") << "12641968128\n" << 12641968128ll;
        // Some awk versions print large numbers like this. A parser that stopped at the first
        // character that isn't a digit would report 1 byte, so the text is refused instead.
        QTest::newRow("exponent form") << "1.2642e+10\n" << -1ll;
        QTest::newRow("empty") << "" << -1ll;
    }

    void folderSizeOutput()
    {
        QFETCH(QString, output);
        QFETCH(qint64, size);
        try {
            QCOMPARE(SSHClient::parseFolderSize(output), size);
        } catch (const SSHError &error) {
            // A refusal is right only in the rows that expect -1. If a good row such as 4096
            // throws, this comparison fails, so the catch can't hide a parser that became too
            // strict.
            QCOMPARE(size, -1ll);
            QCOMPARE(error.userMessage(), QStringLiteral("Command failed: Could not parse folder size"));
        }
    }

    // The verdict depends on who speaks and where the words stand in the line, not on the words
    // alone. File names are free text and remote tools repeat them, so a plain search for "broken
    // pipe" would take a missing file for a lost connection.
    void connectionErrorsAreSshsOwnWords_data()
    {
        QTest::addColumn<QString>("stderrText");
        QTest::addColumn<bool>("lost");
        QTest::newRow("client_loop") << "client_loop: send disconnect: Broken pipe\n" << true;
        // Letter case is ignored.
        QTest::newRow("capitals") << "MUX_CLIENT_REQUEST_SESSION: read from master failed: BROKEN PIPE\n" << true;
        QTest::newRow("control socket") << "Control socket connect(/run/x): No such file or directory\n" << true;
        // The telling line needn't be the first; each line has to be looked at.
        QTest::newRow("kex after a remote line") << "warning: x\nkex_exchange_identification: Connection closed by remote host\n"
                                                 << true;
        QTest::newRow("closed by remote host") << "Connection to 127.0.0.1 closed by remote host.\n" << true;
        // What scp says of a cut, by the moment it comes: while it sends, during its SFTP client's talk.
        QTest::newRow("scp while it sends") << "lost connection\n" << true;
        QTest::newRow("scp's SFTP client") << "scp: Connection closed\n" << true;
        QTest::newRow("scp's SFTP client reading") << "scp: Couldn't read packet: Connection reset by peer\n" << true;
        QTest::newRow("scp's SFTP client sending") << "scp: send_msg: Couldn't send packet: Broken pipe\n" << true;
        QTest::newRow("scp by the path it was started by") << "/usr/bin/scp: Connection closed\n" << true;
        QTest::newRow("scp by its path, reading")
            << "/usr/bin/scp: Couldn't read packet: Connection reset by peer\n" << true;
        // The line does come from scp, but a path stands between the prefix and the words. Only
        // words directly after the prefix are scp's own statement.
        QTest::newRow("scp by its path naming a file like its words")
            << "/usr/bin/scp: /srv/Connection closed: No such file or directory\n" << false;
        QTest::newRow("scp naming a file like its words")
            << "scp: /srv/Connection closed: No such file or directory\nscp: /srv/lost connection: Permission denied\n"
            << false;
        QTest::newRow("a remote line naming lost connection")
            << "cat: 'lost connection': No such file or directory\n" << false;
        QTest::newRow("a file named like ssh's words")
            << "ls: cannot access '/srv/broken pipe notes/': No such file or directory\n" << false;
        QTest::newRow("rm of a file named Connection to X")
            << "rm: cannot remove '/srv/Connection to X': Permission denied\n" << false;
        QTest::newRow("plain failure") << "mkdir: cannot create directory '/x': File exists\n" << false;
        // A session the server refused (past its MaxSessions): the master is
        // fine, whatever the direct connection ssh tries next then says.
        QTest::newRow("session refused")
            << "mux_client_request_session: session request failed: Session open refused by peer\n"
               "kex_exchange_identification: Connection closed by remote host\nConnection closed by UNKNOWN port 65535\n"
            << false;
        // The second line alone would count as a lost connection, as in a row above. The refusal
        // before it wins: the master still works, and reporting a loss would give up a good
        // connection.
        QTest::newRow("copy's session refused")
            << "mux_client_request_session: session request failed: Session open refused by peer\nscp: Connection closed\n"
            << false;
        // The prefix is the same as in the refused rows, but here reading from the master failed.
        // The prefix alone therefore can't decide; the rest of the line must.
        QTest::newRow("the master gone while asked for a session")
            << "mux_client_request_session: read from master failed: Connection reset by peer\n" << true;
    }

    void connectionErrorsAreSshsOwnWords()
    {
        QFETCH(QString, stderrText);
        QTEST(SSHError::commandFailed(stderrText).isConnectionError(), "lost");
    }

    // Failed authentication and cancelling are kept apart from lost connections although both may
    // end an attempt to connect: code that asks isConnectionError must not treat a wrong key or
    // the user's own choice as a broken line.
    void otherErrorCasesAndTexts()
    {
        QVERIFY(SSHError::notConnected().isConnectionError());
        QVERIFY(SSHError::connectionFailed(QStringLiteral("Connection timeout")).isConnectionError());
        QVERIFY(!SSHError::authenticationFailed().isConnectionError());
        QVERIFY(!SSHError::cancelled().isConnectionError());
        QCOMPARE(SSHError::cancelled().kind(), ErrorKind::cancelled);
        QCOMPARE(SSHError::notConnected().userMessage(), QStringLiteral("Not connected to server"));
        QCOMPARE(SSHError::authenticationFailed().userMessage(), QStringLiteral("Authentication failed"));
    }

    // Picking the last line isn't enough here. In the first row the last line is a notice about
    // channel 31, so the notices on both sides are skipped and the timeout between them is the
    // cause. If nothing but notices is left, the result is empty, which lets a caller tell "no
    // cause given" from a cause.
    void noticesAreNeverTheCause_data()
    {
        QTest::addColumn<QByteArray>("errors");
        QTest::addColumn<QString>("cause");
        // What the master said of sessions the server refused comes before its end.
        QTest::newRow("refused sessions before a cut")
            << QByteArray("channel 24: open failed: connect failed: open failed\n"
                          "Timeout, server 127.0.0.1 not responding.\nchannel 31: open failed: connect failed: open failed\n")
            << QStringLiteral("Timeout, server 127.0.0.1 not responding.");
        QTest::newRow("only refused sessions") << QByteArray("channel 24: open failed: connect failed: open failed\n") << QString();
        const QByteArray added = "Warning: Permanently added '[127.0.0.1]:2222' (ED25519) to the list of known hosts.\r\n";
        QTest::newRow("only the notice") << added << QString();
        // The input ends its lines with a carriage return and a line feed; neither may remain in
        // the cause.
        QTest::newRow("a cause after it") << added + "Connection to 127.0.0.1 closed by remote host.\r\n"
                                          << QStringLiteral("Connection to 127.0.0.1 closed by remote host.");
        QTest::newRow("a cause before it") << "Timeout, server 127.0.0.1 not responding.\n" + added
                                           << QStringLiteral("Timeout, server 127.0.0.1 not responding.");
        QTest::newRow("nothing") << QByteArray() << QString();
    }

    void noticesAreNeverTheCause()
    {
        QFETCH(QByteArray, errors);
        QTEST(SSHClient::sshCause(errors), "cause");
        QCOMPARE(SSHError::connectionLost().userMessage(), QStringLiteral("Connection lost"));
        QVERIFY(SSHError::connectionLost().isConnectionError());
    }

    // The folders of an upload are made parents first, open to their owner
    // while the files go in; those that keep their owner out get their
    // modes last, deepest first. Every name is quoted, as its own bytes, and
    // a long list is split where it would fill a command line.
    void uploadFolderCommands()
    {
        // The modes cover each case: 0755 and 01777 give the owner full access and can be set at
        // once, while 0500 and 0555 lack the owner's write bit, without which no file could be put
        // in. The list is parents first, and both functions rely on that order.
        const QList<SFTPFolderTree::Folder> folders = {
            {QStringLiteral("/r/.t"), 0755},          {QStringLiteral("/r/.t/it's $(x)"), 0755},
            {QStringLiteral("/r/.t/locked"), 0500},   {QStringLiteral("/r/.t/locked/in"), 0555},
            {NativePath::decode("/r/.t/\xff"), 01777}};
        // Folders are made with their mode plus 0700, so 0500 becomes 700 and 0555 becomes 755.
        // Neighbours with equal modes share one mkdir, but the later 755 can't join the first: its
        // parent, locked, is made in between. Without -p a missing parent is an error, and the
        // exit stops at the first one.
        QCOMPARE(SSHClient::uploadFoldersCommand(folders), QByteArray("mkdir -m 755 -- '/r/.t' '/r/.t/it'\\''s $(x)' || exit 1\n"
                                                                      "mkdir -m 700 -- '/r/.t/locked' || exit 1\n"
                                                                      "mkdir -m 755 -- '/r/.t/locked/in' || exit 1\n"
                                                                      "mkdir -m 1777 -- '/r/.t/\xff' || exit 1\n"));
        // Only the two folders that were opened up need their real mode. The child comes first,
        // because a parent whose mode takes away the owner's search bit would put everything below
        // it out of reach.
        QCOMPARE(SSHClient::uploadModesCommand(folders), QByteArray("chmod 555 -- '/r/.t/locked/in' || exit 1\n"
                                                                    "chmod 500 -- '/r/.t/locked' || exit 1\n"));
        // Both folders already have their final mode, so there is nothing to run and the text is
        // empty.
        QCOMPARE(SSHClient::uploadModesCommand(folders.mid(0, 2)), QByteArray());

        QStringList paths;
        QByteArray quoted;
        // Each path takes 36 bytes, its digits, two quotes and a space, which makes 127890 bytes
        // for 3000 paths: enough that the list must be split.
        for (int index = 0; index < 3000; ++index) {
            paths << QStringLiteral("/srv/a folder of a rather long name/%1").arg(index);
            quoted += ' ' + SSHClient::quoted(paths.last());
        }
        const QList<QByteArray> commands = SSHClient::commandsOver("rm -f --", paths);
        QVERIFY(commands.size() > 1);
        QByteArray joined;
        for (const QByteArray &command : commands) {
            // The prefix is 8 bytes long and isn't counted against the limit. Cutting it off keeps
            // the space before the first path, so the joined pieces equal the full list only if no
            // path was lost, repeated, reordered or cut in two.
            QVERIFY(command.startsWith("rm -f -- '"));
            QVERIFY(command.size() - 8 <= SSHClient::commandArgumentBytes);
            joined += command.mid(8);
        }
        QCOMPARE(joined, quoted);
    }

    // An upload is written under a hidden name and then moved into place. Messages from the remote
    // side carry that hidden name, which means nothing to the user, so they are reworded around
    // the final path: its last part is the item, the part before it the folder.
    void uploadRefusalsNameTheItemAndItsFolder_data()
    {
        QTest::addColumn<QString>("stderrText");
        QTest::addColumn<QString>("expected");
        const QString hidden = QStringLiteral("/srv/inbox/.corvanthel-upload-5f3a");
        QTest::newRow("read-only folder")
            << QStringLiteral("scp: dest open \"") + hidden + QStringLiteral("\": Permission denied\n")
            << QStringLiteral("\u201Creport.pdf\u201D couldn\u2019t be copied to \u201Cinbox\u201D because you "
                              "don\u2019t have permission to write there.");
        // The failing path lies below the hidden folder, yet the message names the whole uploaded
        // item.
        QTest::newRow("full disk, inside a folder's copy")
            << QStringLiteral("scp: ") + hidden + QStringLiteral("/sub/a.bin: No space left on device\n")
            << QStringLiteral("\u201Creport.pdf\u201D couldn\u2019t be copied to \u201Cinbox\u201D because there "
                              "isn\u2019t enough space.");
        QTest::newRow("quota") << QStringLiteral("scp: write remote \"") + hidden + QStringLiteral("\": Disk quota exceeded")
                               << QStringLiteral("\u201Creport.pdf\u201D couldn\u2019t be copied to \u201Cinbox\u201D "
                                                 "because there isn\u2019t enough space.");
        // SFTP reports a full disk as a bare failure: the reason stays, the hidden name goes.
        QTest::newRow("reason the system has no number for")
            << QStringLiteral("scp: write remote \"") + hidden + QStringLiteral("\": Failure\n")
            << QStringLiteral("\u201Creport.pdf\u201D couldn\u2019t be copied to \u201Cinbox\u201D: Failure.");
        QTest::newRow("the move into place")
            << QStringLiteral("mv: cannot move '") + hidden + QStringLiteral("' to '/srv/inbox/report.pdf': Read-only file system")
            << QStringLiteral("\u201Creport.pdf\u201D couldn\u2019t be copied to \u201Cinbox\u201D because the "
                              "volume is read only.");
        // scp leaves out what isn't a file or folder, and says why of the local item.
        const QString source = QStringLiteral("/home/u/report.pdf");
        // forUpload isn't given the local path, so the local root can only come from scp's own
        // text. Taking /home/u/report.pdf off the failing path leaves todir, the name shown to the
        // user.
        const QString folderFailed = QStringLiteral("scp: failed to upload directory ") + source + QStringLiteral(" to ") + hidden;
        QTest::newRow("a link to a folder inside")
            << QStringLiteral("scp: local \"") + source + QStringLiteral("/todir\" is not a regular file\nscp: upload \"") + source
                   + QStringLiteral("/todir\" to \"") + hidden + QStringLiteral("/todir\" failed\n") + folderFailed
            << QStringLiteral("\u201Creport.pdf\u201D couldn\u2019t be copied to \u201Cinbox\u201D: \u201Ctodir\u201D is not a "
                              "regular file.");
        // The path inside the item is kept, here sub/gone, since the bare name could occur in
        // several folders. The failure is local, so the text speaks of reading, not of the remote
        // folder.
        QTest::newRow("a dangling link inside")
            << QStringLiteral("scp: open local \"") + source + QStringLiteral("/sub/gone\": No such file or directory\nscp: upload \"")
                   + source + QStringLiteral("/sub/gone\" to \"") + hidden + QStringLiteral("/sub/gone\" failed\n") + folderFailed
            << QStringLiteral("\u201Creport.pdf\u201D couldn\u2019t be copied to \u201Cinbox\u201D: \u201Csub/gone\u201D "
                              "couldn\u2019t be read: No such file or directory.");
        // A folder's files sent on their own, each scp into one of its folders.
        QTest::newRow("an unreadable file inside")
            << QStringLiteral("scp: open local \"") + source + QStringLiteral("/sub/secret\": Permission denied\n"
                                                                               "scp: failed to upload file ") + source
                   + QStringLiteral("/sub/secret to ") + hidden + QStringLiteral("/sub/\n")
            << QStringLiteral("\u201Creport.pdf\u201D couldn\u2019t be copied to \u201Cinbox\u201D: \u201Csub/secret\u201D "
                              "couldn\u2019t be read: Permission denied.");
        // scp puts " to " between source and target without quotes, and this name contains it too.
        // Splitting at the first one would give the name "a"; the known target at the end shows
        // where the source really stops.
        QTest::newRow("a file inside that became a folder")
            << QStringLiteral("scp: local \"") + source + QStringLiteral("/a to b\" is not a regular file\nscp: failed to upload file ")
                   + source + QStringLiteral("/a to b to ") + hidden + QStringLiteral("/\n")
            << QStringLiteral("\u201Creport.pdf\u201D couldn\u2019t be copied to \u201Cinbox\u201D: \u201Ca to b\u201D is not a "
                              "regular file.");
        // A text that mentions neither the copy nor its paths keeps its own words behind the
        // general prefix.
        QTest::newRow("not about the copy") << QStringLiteral("The name \u201Creport.pdf\u201D is already taken.")
                                            << QStringLiteral("Command failed: The name \u201Creport.pdf\u201D is already taken.");
    }

    void uploadRefusalsNameTheItemAndItsFolder()
    {
        QFETCH(QString, stderrText);
        const SSHError error = SSHError::forUpload(SSHError::commandFailed(stderrText), QStringLiteral("/srv/inbox/report.pdf"),
                                                   QStringLiteral("/srv/inbox/.corvanthel-upload-5f3a"));
        QTEST(error.userMessage(), "expected");
        QVERIFY(!error.userMessage().contains(QLatin1String(".corvanthel-upload")));
        // A lost connection stays one.
        QCOMPARE(SSHError::forUpload(SSHError::connectionLost(), QStringLiteral("/a/b"), QStringLiteral("/a/.t")).userMessage(),
                 QStringLiteral("Connection lost"));
    }

    // The largest unit that isn't zero comes first and all smaller ones follow, even at zero: 3600
    // gives 1h 0m 0s, and 3725 is 3600 + 2 * 60 + 5.
    void sessionDurations_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("45s") << 45ll << "45s";
        QTest::newRow("2m 5s") << 125ll << "2m 5s";
        QTest::newRow("1h 0m 0s") << 3600ll << "1h 0m 0s";
        QTest::newRow("1h 2m 5s") << 3725ll << "1h 2m 5s";
    }

    void sessionDurations()
    {
        QFETCH(qint64, seconds);
        // One reading of the clock serves as both start and end. A second reading could fall into
        // the next second and turn 45s into 46s.
        const QDateTime now = QDateTime::currentDateTime();
        QTEST(ConnectionManager::sessionDurationText(now.addSecs(-seconds), now), "text");
        QCOMPARE(ConnectionManager::sessionDurationText(std::nullopt), QStringLiteral("unknown"));
    }

    void terminalCommandAndArguments()
    {
        SFTPConnection plain(QStringLiteral("P"), QStringLiteral("host"), 22, QStringLiteral("me"), std::nullopt);
        // The session gets the address of a local object. It is declared after the connection and
        // so destroyed before it, which keeps the address valid for the session's whole life. The
        // pairs below follow the same order.
        SFTPSession plainSession(&plain);
        // Port 22 is the default and is left out, and without a key there is no -i.
        QCOMPARE(plainSession.sshCommand(), std::optional<QString>(QStringLiteral("ssh me@host")));
        QCOMPARE(plainSession.capabilities(), 0x5AF);

        SFTPConnection keyed(QStringLiteral("K"), QStringLiteral("host"), 2222, QStringLiteral("me"),
                             QStringLiteral("/home/me/.ssh/id_ed25519"));
        SFTPSession keyedSession(&keyed);
        QCOMPARE(keyedSession.sshCommand(),
                 std::optional<QString>(QStringLiteral("ssh -p 2222 -i \"/home/me/.ssh/id_ed25519\" me@host")));
        // Each word its own argument; what the server's shell runs is
        // tried under every shell in the shells test.
        const QString folder = QStringLiteral("/srv/it's $(x)");
        // No shell splits this list, so the key path has no quotes; they would become part of the
        // file name. ssh gives a remote command no terminal unless -t asks for one. In the
        // folder's hex form each byte is two digits: 2f is the slash, 27 the quote and 2428 the
        // "$(", so no remote shell sees a character it could act on.
        QCOMPARE(keyedSession.terminalArguments(folder),
                 (QStringList{"ssh", "-p", "2222", "-i", "/home/me/.ssh/id_ed25519", "-t", "--", "me@host",
                              SFTPSession::terminalCommand(folder)}));
        // The folder reaches the login shell only as hex digits.
        QVERIFY(SFTPSession::terminalCommand(folder).endsWith(QStringLiteral("' sh 2f7372762f697427732024287829")));
    }

    void sessionWithoutClientRefusesCommands()
    {
        SFTPConnection connection(QStringLiteral("C"), QStringLiteral("host"), 22, QStringLiteral("me"), std::nullopt);
        SFTPSession session(&connection);
        // Stays false if the call returns normally or fails with another text, so both make the
        // test fail.
        bool refused = false;
        // The captures live in the lambda object, not in the coroutine, so the object must outlive
        // the task. Keeping it in a named variable until waitFor returns ensures that.
        auto list = [&]() -> QCoro::Task<> {
            try {
                co_await session.listDirectory(QStringLiteral("/"), false);
            } catch (const SSHError &error) {
                refused = error.userMessage() == QStringLiteral("Not connected to server");
            }
        };
        QCoro::waitFor(list());
        QVERIFY(refused);
        // A refused command leaves the state as it was.
        QCOMPARE(session.state(), ConnectionState::disconnected());
    }
};

// The include after this is needed because a class with Q_OBJECT is defined in a source file, and
// it must follow the class, whose full definition the generated code uses.
CORVANTHEL_TEST_MAIN_CORE(SFTPCommandsTest)
#include "tst_sftp_commands.moc"
