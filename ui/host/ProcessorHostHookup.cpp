// The processor's hookups to the host's run loop (VST3ClientExtensions) and X connection: kept
// here, so that the processor's own files include no host header.

#include "DisplayLoss.h"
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

void KorvaloAudioProcessor::keepHostAliveWithoutDisplay()
{
    DisplayLoss::keepHostAlive();
}
