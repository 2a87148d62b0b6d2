#pragma once

#include "rodidlib.h"

#include <QObject>
#include <QtPlugin>

namespace Quarn {

// What the root object of a virtual-file plug-in implements: it makes the backend objects.
class RODID_EXPORT PluginFactory
{
public:
    PluginFactory() = default;
    PluginFactory(const PluginFactory &) = default;
    PluginFactory &operator=(const PluginFactory &) = default;
    virtual ~PluginFactory();
    virtual QObject *create(QObject *parent) = 0;
};

template<class PluginClass> class DefaultPluginFactory : public PluginFactory
{
public:
    QObject *create(QObject *parent) override { return new PluginClass(parent); }
};

} // namespace Quarn

Q_DECLARE_INTERFACE(Quarn::PluginFactory, "org.corvel.PluginFactory")
