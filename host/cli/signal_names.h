// The names `get` is asked for, checked against the plug-in's document before anything is
// polled: a name that picks no signal, or several, is bad use found out at once.
#pragma once

#include <string>
#include <vector>

#include "host/run/device_setup.h"
#include "standin/plugin_loader.h"

namespace pelhost {

// The member names of the plug-in's document (its alerts aside), from a blank record rendered
// as the controller renders one. False with `error` set when the plug-in gives no document.
bool document_signal_names(const norv::PluginLibrary& library, const std::string& plugin_path,
                           const DeviceConfig& config, std::vector<std::string>& names, std::string& error);

// The same, from a renderer already open (the plug-in's log goes where it was sent); false
// when the plug-in gives no document for the blank record.
class RecordRenderer;
bool blank_record_names(RecordRenderer& renderer, std::vector<std::string>& names);

// pelmora-host signals --names: ASCII_NAME<TAB>SIGNAL_NAME for every member of the document of
// the plug-in (`plugin`, empty: the default one), in the document's order. Returns the exit status.
int run_signal_names(const std::string& plugin);

// One line for each asked name that picks no signal of `names` or several; empty when each
// picks one.
std::vector<std::string> unpicked_names(const std::vector<std::string>& names, const std::vector<std::string>& asked);

}  // namespace pelhost
