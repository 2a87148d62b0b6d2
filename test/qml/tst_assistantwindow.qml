import QtQuick
import QtQuick.Controls
import QtTest
import "qrc:/qml/src/gui/tray"

// The assistant window over a stand-in tray user: the input follows the user's state, questions go to the user
// trimmed, answers show as bubbles on their side, and a new conversation is confirmed first.
TestCase {
    id: testCase
    name: "AssistantWindow"
    when: windowShown
    visible: true
    width: 100
    height: 100

    // What the window reads of a tray user and calls on it.
    component FakeUser: QtObject {
        property string name: "Ada Example"
        property string server: "cloud.example.org"
        property string avatar: ""
        property bool isAssistantEnabled: true
        property bool isConnected: true
        property bool assistantRequestInProgress: false
        property string assistantResponse: ""
        property string assistantError: ""
        property var assistantMessages: []
        property var submitted: []
        property int clears: 0
        signal assistantStateChanged

        function submitAssistantQuestion(question) {
            submitted = submitted.concat([question]);
        }
        function clearAssistantResponse() {
            clears += 1;
            assistantMessages = [];
            assistantResponse = "";
            assistantError = "";
        }
    }

    Component {
        id: userComponent
        FakeUser {}
    }

    Component {
        id: windowComponent
        AssistantWindow {
            visible: true
        }
    }

    function openWindow(user) {
        const window = createTemporaryObject(windowComponent, testCase, { userIndex: 0, currentUser: user });
        verify(window);
        waitForRendering(window.contentItem);
        return window;
    }

    function child(window, name) {
        const found = findChild(window.contentItem, name);
        verify(found, name);
        return found;
    }

    function test_inputFollowsTheUser_data() {
        return [
            { tag: "ready", enabled: true, connected: true, busy: false, input: true },
            { tag: "no assistant", enabled: false, connected: true, busy: false, input: false },
            { tag: "offline", enabled: true, connected: false, busy: false, input: false },
            { tag: "busy", enabled: true, connected: true, busy: true, input: false },
        ];
    }

    function test_inputFollowsTheUser(data) {
        const user = createTemporaryObject(userComponent, testCase, {
            isAssistantEnabled: data.enabled, isConnected: data.connected, assistantRequestInProgress: data.busy });
        const window = openWindow(user);
        compare(window.title, "Brelmont Assistant");
        const input = child(window, "assistantInput");
        compare(input.enabled, data.input);
        compare(input.placeholderText, "Ask Assistant\u00a0\u2026");
        // Send needs text as well.
        verify(!child(window, "assistantSendButton").enabled);
    }

    function test_noUserNoInput() {
        const window = openWindow(null);
        verify(!child(window, "assistantInput").enabled);
        verify(!child(window, "assistantNewConversationButton").enabled);
    }

    function test_returnSendsTheTrimmedQuestion() {
        const user = createTemporaryObject(userComponent, testCase);
        const window = openWindow(user);
        const input = child(window, "assistantInput");
        const send = child(window, "assistantSendButton");
        input.forceActiveFocus();
        input.text = "   ";
        verify(!send.enabled);
        keyClick(Qt.Key_Return);
        compare(user.submitted.length, 0);
        compare(input.text, "");

        input.text = "  What is new?  ";
        verify(send.enabled);
        keyClick(Qt.Key_Return);
        compare(user.submitted, ["What is new?"]);
        compare(input.text, "");

        input.text = "And the button";
        mouseClick(send);
        compare(user.submitted, ["What is new?", "And the button"]);
    }

    function test_busyAndAnswerStates() {
        const user = createTemporaryObject(userComponent, testCase);
        const window = openWindow(user);
        const response = child(window, "assistantResponse");
        const error = child(window, "assistantError");
        verify(!response.visible);
        verify(!error.visible);

        user.assistantRequestInProgress = true;
        user.assistantResponse = "Waiting for the assistant response\u2026";
        user.assistantMessages = [{ role: "user", text: "Hello", html: "Hello" }];
        verify(response.visible);
        compare(response.text, "Waiting for the assistant response\u2026");
        verify(!child(window, "assistantInput").enabled);

        user.assistantRequestInProgress = false;
        user.assistantResponse = "";
        user.assistantMessages = [{ role: "user", text: "Hello", html: "Hello" },
                                  { role: "assistant", text: "**Hi** there", html: "<b>Hi</b> there" }];
        waitForRendering(window.contentItem);
        verify(!response.visible);
        const list = child(window, "assistantConversation");
        compare(list.count, 2);
        // The question on the right, the answer on the left, each within 78 % of the list.
        const question = list.itemAtIndex(0);
        const answer = list.itemAtIndex(1);
        verify(question && answer);
        const questionBubble = findChild(question, "assistantBubbleBackground");
        const answerBubble = findChild(answer, "assistantBubbleBackground");
        compare(answerBubble.x, 2);
        compare(questionBubble.x + questionBubble.width, list.width - 2);
        verify(questionBubble.width >= 120);
        verify(answerBubble.width <= Math.floor(list.width * 0.78));
        verify(!Qt.colorEqual(questionBubble.color, answerBubble.color));
        const answerText = findChild(answer, "assistantBubbleText");
        verify(answerText.readOnly);
        compare(answerText.getText(0, answerText.length), "Hi there");

        user.assistantError = "Assistant request failed (500).";
        verify(error.visible);
        compare(error.text, "Assistant request failed (500).");
    }

    function test_newConversationIsConfirmed() {
        const user = createTemporaryObject(userComponent, testCase);
        user.assistantMessages = [{ role: "user", text: "Hello", html: "Hello" }];
        const window = openWindow(user);
        const newConversation = child(window, "assistantNewConversationButton");
        verify(newConversation.enabled);
        mouseClick(newConversation);
        const popup = findChild(window, "assistantConfirmNewConversation");
        tryVerify(() => popup.opened);
        mouseClick(findChild(popup.contentItem, "assistantConfirmCancel"));
        tryVerify(() => !popup.visible);
        compare(user.clears, 0);

        mouseClick(newConversation);
        tryVerify(() => popup.opened);
        mouseClick(findChild(popup.contentItem, "assistantConfirmButton"));
        tryVerify(() => !popup.visible);
        compare(user.clears, 1);
        verify(!newConversation.enabled);
        verify(child(window, "assistantInput").activeFocus);
    }

    function test_closesWhenTheAssistantGoes() {
        const user = createTemporaryObject(userComponent, testCase);
        const window = openWindow(user);
        user.assistantStateChanged();
        verify(window.visible);
        user.isAssistantEnabled = false;
        user.assistantStateChanged();
        verify(!window.visible);
    }
}
