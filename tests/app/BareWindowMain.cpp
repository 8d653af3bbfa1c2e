// The start-up bench's yardstick: a bare Qt window that shows one label and,
// once shown, sends one libcurl POST to the address it is given, then waits
// to be ended.
#include <QApplication>
#include <QLabel>
#include <QTimer>

#include <curl/curl.h>

int main(int argc, char* argv[])
{
    if (argc != 2)
        return 2;
    const QByteArray url = QByteArray(argv[1]) + "/check";
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("ZEM"));
    label.show();
    QTimer::singleShot(0, &label, [&url] {
        CURL* curl = curl_easy_init();
        curl_easy_setopt(curl, CURLOPT_URL, url.constData());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, R"({"tag":"","data":""})");
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 5L);
        curl_easy_perform(curl);
        curl_easy_cleanup(curl);
    });
    return QApplication::exec();
}
