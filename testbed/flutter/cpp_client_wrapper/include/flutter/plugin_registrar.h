#ifndef FLUTTER_PLUGIN_REGISTRAR_H_WRAPPER_
#define FLUTTER_PLUGIN_REGISTRAR_H_WRAPPER_

#include <flutter_plugin_registrar.h>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "binary_messenger.h"

namespace flutter {

// Base of every plugin object; the registrar owns plugins through this type.
class Plugin {
 public:
  virtual ~Plugin() = default;
};

// The wrapper around an engine registrar: gives the messenger and owns the plugins.
class PluginRegistrar {
 public:
  explicit PluginRegistrar(FlutterDesktopPluginRegistrarRef core_registrar);
  virtual ~PluginRegistrar();
  PluginRegistrar(const PluginRegistrar&) = delete;
  PluginRegistrar& operator=(const PluginRegistrar&) = delete;

  // The messenger for channels; owned by the registrar.
  BinaryMessenger* messenger() { return messenger_.get(); }

  // Takes ownership of |plugin|; it lives until the registrar is destroyed.
  void AddPlugin(std::unique_ptr<Plugin> plugin);

 protected:
  FlutterDesktopPluginRegistrarRef registrar() const { return registrar_; }

  // Destroys the plugins now; for subclasses whose members the plugins still use.
  void ClearPlugins();

 private:
  FlutterDesktopPluginRegistrarRef registrar_;
  std::unique_ptr<BinaryMessenger> messenger_;
  std::set<std::unique_ptr<Plugin>> plugins_;
};

// Keeps one wrapper registrar per engine registrar for this library, and destroys it (and its
// plugins) when the engine destroys its registrar.
class PluginRegistrarManager {
 public:
  static PluginRegistrarManager* GetInstance();

  PluginRegistrarManager(const PluginRegistrarManager&) = delete;
  PluginRegistrarManager& operator=(const PluginRegistrarManager&) = delete;

  // The wrapper registrar of type T for |registrar_ref|: created on first use, the same object
  // afterwards.
  template <class T>
  T* GetRegistrar(FlutterDesktopPluginRegistrarRef registrar_ref) {
    auto found = registrars_.find(registrar_ref);
    if (found != registrars_.end()) {
      return static_cast<T*>(found->second.get());
    }
    auto inserted = registrars_.emplace(registrar_ref, std::make_unique<T>(registrar_ref));
    FlutterDesktopPluginRegistrarSetDestructionHandler(registrar_ref, OnRegistrarDestroyed);
    return static_cast<T*>(inserted.first->second.get());
  }

  // Destroys every wrapper registrar (and so every plugin) of this library.
  void Reset() { registrars_.clear(); }

 private:
  PluginRegistrarManager();

  static void OnRegistrarDestroyed(FlutterDesktopPluginRegistrarRef registrar);

  std::map<FlutterDesktopPluginRegistrarRef, std::unique_ptr<PluginRegistrar>> registrars_;
};

}  // namespace flutter

#endif  // FLUTTER_PLUGIN_REGISTRAR_H_WRAPPER_
