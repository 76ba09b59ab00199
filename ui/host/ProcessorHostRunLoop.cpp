// The processor's hookup to the host's run loop (VST3ClientExtensions): kept here, so that the
// processor's own files include no host header.

#include "HostRunLoop.h"
#include "PluginProcessor.h"

HostRunLoop* KorvaloAudioProcessor::newHostRunLoop()
{
    return new HostRunLoop();
}

void KorvaloAudioProcessor::HostRunLoopDeleter::operator() (HostRunLoop* loop) const noexcept
{
    delete loop;
}

void KorvaloAudioProcessor::setIComponentHandler (Steinberg::FUnknown* handler)
{
    hostRunLoop->setComponentHandler (handler);
}

void KorvaloAudioProcessor::setIHostApplication (Steinberg::FUnknown* application)
{
    hostRunLoop->setHostApplication (application);
}
