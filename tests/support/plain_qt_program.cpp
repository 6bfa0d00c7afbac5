// A plain Qt program: it comes up on the platform it is told and ends.
#include <QGuiApplication>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    return 0;
}
